#!/usr/bin/python3
"""The web view's Calls page with a large caller log, measured through headless chromium:
tarvolin /srv serves a generated log of N calls; the browser logs in and opens the Calls page.

Prints, per log size:
  first screen   ms from the page's navigation to the first call row in the document
  filter         ms from a keystroke in the search field to the list showing its result
  oldest         whether scrolling reaches the oldest call, and the ms it took
  memory         the program's resident memory (VmRSS): after start, after a login, the
                 highest seen while three browsers load the list, and --settle seconds after
                 the browsers left; the program's peak (VmHWM)

usage: web_view_bench.py BIN_DIR [--calls 5000,50000] [--settle 60] [--no-scroll]
A figure, not a test: nothing here passes or fails.
"""
import argparse
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from make_caller_log import make_caller_log  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

PASSWORD = "web view bench password"
SCROLL_LIMIT = int(os.environ.get("SCROLL_LIMIT", "600"))  # seconds

# Installed before the page's own script: when the first call row appears, and when the
# list last changed.
OBSERVER = """
window.__firstRow = 0; window.__lastChange = 0;
new MutationObserver(() => {
  const list = document.getElementById('calls');
  if (list && list.querySelector('li.call')) {
    if (!window.__firstRow) window.__firstRow = performance.now();
  }
  window.__lastChange = performance.now();
}).observe(document, { childList: true, subtree: true });
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_kb(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def browser(home, name):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--user-data-dir=" + os.path.join(home, "chromium-" + name), "--window-size=1280,900"):
        options.add_argument(flag)
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": OBSERVER})
    return driver


def log_in(driver, url):
    driver.get(url)
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.ID, "password").is_displayed())
    driver.find_element(By.ID, "password").send_keys(PASSWORD)
    driver.find_element(By.ID, "login-button").click()
    WebDriverWait(driver, 30).until(lambda d: d.find_element(By.ID, "app").is_displayed())


def first_screen(driver, url):
    driver.get(url)
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return window.__firstRow"))
    return driver.execute_script("return window.__firstRow")


def settle(driver, quiet_ms=300, timeout=120):
    end = time.time() + timeout
    while time.time() < end:
        if driver.execute_script("return performance.now() - window.__lastChange") > quiet_ms:
            return
        time.sleep(0.05)


def keystroke(driver, text):
    """ms from typing text into the search field to the list's last change after it."""
    settle(driver)
    start = driver.execute_script(
        "const f = document.getElementById('filter-text'); f.value = arguments[0];"
        "const t = performance.now(); f.dispatchEvent(new Event('input', { bubbles: true })); return t;", text)
    WebDriverWait(driver, 120).until(lambda d: d.execute_script("return window.__lastChange") > start)
    settle(driver)
    return driver.execute_script("return window.__lastChange") - start


def scroll_to_oldest(driver, count):
    driver.execute_script("const f = document.getElementById('filter-text'); f.value = '';"
                          "f.dispatchEvent(new Event('input', { bubbles: true }));")
    settle(driver)
    start = time.time()
    end = start + SCROLL_LIMIT
    while time.time() < end:
        driver.execute_script("window.scrollTo(0, document.body.scrollHeight);")
        last = driver.execute_script(
            "const rows = document.querySelectorAll('#calls li.call'); return rows.length ? rows[rows.length - 1].dataset.id : null;")
        if last == "0":
            rows = driver.execute_script("return document.querySelectorAll('#calls li.call').length")
            return True, (time.time() - start) * 1000, rows
        time.sleep(0.02)
    rows = driver.execute_script("return document.querySelectorAll('#calls li.call').length")
    note("stopped: " + str(driver.execute_script(
        "return [nextBefore, Boolean(loadingCalls), loadingMore, document.getElementById('calls-more').hidden, moreInSight()]")))
    return False, (time.time() - start) * 1000, rows


def note(text):
    print("  " + text, file=sys.stderr, flush=True)


def run(bin_dir, count, settle_seconds, scroll):
    home = tempfile.mkdtemp(prefix="tarvolin-webbench-")
    env = dict(os.environ, TARVOLIN_HOME=home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    port = free_port()

    def ctl(*args, stdin=None):
        subprocess.run([bin_dir + "/tarvolinctl", *args], env=env, input=stdin, text=True, check=True,
                       stdout=subprocess.DEVNULL)

    ctl("init")
    ctl("set", "Web_Port", str(port))
    ctl("set", "Web_Address", "--string", "127.0.0.1")
    ctl("web-password", stdin=PASSWORD + "\n")
    data = os.path.join(home, "data")
    os.makedirs(data, exist_ok=True)
    make_caller_log(os.path.join(data, "caller.log"), count, datetime.date.today())
    log = open(os.path.join(home, "tarvolin.log"), "w")
    program = subprocess.Popen([bin_dir + "/tarvolin", "/srv"], env=env, stdout=log, stderr=log)
    drivers = []
    figures = {"calls": count}
    try:
        url = "http://127.0.0.1:%d/" % port
        end = time.time() + 30
        while "listens on" not in open(log.name).read() and time.time() < end:
            time.sleep(0.1)
        time.sleep(0.5)
        figures["rss_start"] = rss_kb(program.pid)
        peak = [0]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                try:
                    peak[0] = max(peak[0], rss_kb(program.pid))
                except OSError:
                    return
                time.sleep(0.02)

        sampler = threading.Thread(target=sample)
        sampler.start()
        driver = browser(home, "0")
        drivers.append(driver)
        log_in(driver, url)
        note("logged in")
        settle(driver)
        figures["rss_login"] = rss_kb(program.pid)
        screens = [first_screen(driver, url) for _ in range(3)]
        figures["first_screen_ms"] = sorted(screens)[1]
        note("first screens %s" % screens)
        keys = [keystroke(driver, text) for text in ("5", "55", "555", "5550", "55501", "")]
        figures["keystroke_ms"] = sorted(keys)[len(keys) // 2]
        figures["keystroke_max_ms"] = max(keys)
        note("keystrokes %s" % keys)
        if scroll:
            figures["oldest"] = scroll_to_oldest(driver, count)
        # Two more browsers open the list.
        for name in ("1", "2"):
            other = browser(home, name)
            drivers.append(other)
            log_in(other, url)
            first_screen(other, url)
            settle(other)
        figures["rss_peak_browsing"] = peak[0]
        for d in drivers:
            d.quit()
        drivers.clear()
        stop.set()
        sampler.join()
        time.sleep(settle_seconds)
        figures["rss_after"] = rss_kb(program.pid)
        figures["hwm"] = rss_kb(program.pid, "VmHWM")
    finally:
        for d in drivers:
            d.quit()
        program.terminate()
        program.wait(60)
        shutil.rmtree(home, ignore_errors=True)
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("bin")
    parser.add_argument("--calls", default="5000,50000")
    parser.add_argument("--settle", type=int, default=60)
    parser.add_argument("--no-scroll", action="store_true")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    print("calls   first screen  keystroke (median/max)  oldest reached      RSS start/login/peak/%ds after (MB)  VmHWM"
          % args.settle)
    for count in [int(c) for c in args.calls.split(",")]:
        f = run(bin_dir, count, args.settle, not args.no_scroll)
        oldest = f.get("oldest")
        oldest_text = ("yes, %.0f ms, %d rows" % (oldest[1], oldest[2]) if oldest[0]
                       else "no, %d rows in %.0f s" % (oldest[2], oldest[1] / 1000)) if oldest else "-"
        print("%-7d %8.0f ms   %6.0f / %6.0f ms      %-19s %5.1f / %5.1f / %5.1f / %5.1f          %5.1f MB" % (
            count, f["first_screen_ms"], f["keystroke_ms"], f["keystroke_max_ms"], oldest_text,
            f["rss_start"] / 1024, f["rss_login"] / 1024, f["rss_peak_browsing"] / 1024, f["rss_after"] / 1024,
            f["hwm"] / 1024), flush=True)


if __name__ == "__main__":
    main()
