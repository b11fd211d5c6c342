#!/usr/bin/python3
"""The web view in a real browser: headless chromium driven by Selenium against tarvolin /srv
and tarvolin-vmodem. A whole call is made on the virtual line; the browser logs in, watches
the line ring and go idle, sees the call, plays its message, marks it heard, adds the caller
to the phone book and sees the name on the next call. Exits 77 (skipped) only when chromium
is not installed.

usage: browser_test.py BIN_DIR [SCREENSHOT_DIR]
"""
import datetime
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIP: " + why)
    sys.exit(SKIP)


CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM:
    skip("chromium is not installed (scripts/install-deps installs it)")
# With chromium there, the driver and Selenium must be there too (scripts/install-deps).
if not DRIVER:
    sys.exit("chromedriver is missing: scripts/install-deps installs chromium-driver")
from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
SHOTS = sys.argv[2] if len(sys.argv) > 2 else None
PASSWORD = "web view test password"
MARKUP_NAME = "<b>Bob</b>"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=60):
    end = time.time() + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


VIEWS = ("calls", "lines", "book", "screening", "stats", "settings")


def shoot(driver, folder):
    """Every page at desktop and phone size; on the phone, each page's list starts on the
    first screen (no form to scroll past)."""
    os.makedirs(folder, exist_ok=True)
    for width, height, size in ((1280, 900, "desktop"), (390, 844, "phone")):
        driver.set_window_size(width, height)
        for name in VIEWS:
            driver.find_element(By.CSS_SELECTOR, 'button[data-view="%s"]' % name).click()
            time.sleep(0.5)
            driver.execute_script("window.scrollTo(0, 0);")
            driver.save_screenshot(os.path.join(folder, "web-%s-%s.png" % (name, size)))
            if size == "phone" and name in ("calls", "book", "screening"):
                first = {"calls": "#calls li", "book": "#book li", "screening": "#block-list, #permit-list"}[name]
                top = driver.execute_script(
                    "const e = document.querySelector(arguments[0]); return e ? e.getBoundingClientRect().top : -1;", first)
                assert 0 <= top < height - 100, (name, top)
    driver.set_window_size(1280, 900)


def main():
    home = tempfile.mkdtemp(prefix="tarvolin-web-")
    env = dict(os.environ, TARVOLIN_HOME=home, TARVOLIN_SCAN_SECONDS="1")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)

    def ctl(*args, stdin=None):
        subprocess.run([BIN + "/tarvolinctl", *args], env=env, input=stdin, text=True, check=True,
                       stdout=subprocess.DEVNULL)

    message = os.path.join(home, "message.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-s", "150", "-w", message,
                    "Hello, this is Anna. Please call me back about the tickets."], check=True)
    spoken_ms = int(float(subprocess.check_output(["soxi", "-D", message], text=True)) * 1000)

    link = os.path.join(home, "ttyV1")
    timeline = os.path.join(home, "line.tl")
    transcript = os.path.join(home, "modem.transcript")
    with open(timeline, "w") as f:
        # Every recording hears the message, then the caller hangs up.
        f.write("after record 500 audio %s\nafter record %d caller-hangup\n" % (message, spoken_ms + 500))
    modem = subprocess.Popen([BIN + "/tarvolin-vmodem", "--personality", "v253", "--link", link, "--timeline",
                              timeline, "--log", transcript, "--stdin"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             text=True, env=env)
    program = None
    driver = None
    try:
        wait_for("the virtual modem", lambda: os.path.islink(link), 10)
        port = free_port()
        ctl("init")
        ctl("set", "COM1_enabled", "1")
        ctl("set", "COM1_device", "--string", link)
        ctl("set", "COM1_rings", "2")
        # The modem reports the busy tone after the hang-up (DLE b); the program's own cadence
        # detector, which can take this spoken message for a busy tone, stays off here.
        ctl("set", "Det_Soft_Enabled", "0")
        ctl("set", "Web_Port", str(port))
        ctl("set", "Web_Address", "--string", "127.0.0.1")
        ctl("web-password", stdin=PASSWORD + "\n")
        log = open(os.path.join(home, "tarvolin.log"), "w")
        program = subprocess.Popen([BIN + "/tarvolin", "/srv"], env=env, stdout=log, stderr=log)

        def readies():
            try:
                return open(transcript).read().count("note  moment: ready")
            except OSError:
                return 0

        calls_made = []

        def call(number, name=None):
            # The line is set up again after every call: one more "ready" than before the last one.
            after = calls_made[-1] if calls_made else 0
            wait_for("the line set up", lambda: readies() > after, 60)
            calls_made.append(readies())
            words = "call number=%s cadence=3000" % number
            if name:
                words += ' name="%s"' % name
            modem.stdin.write(words + "\n")
            modem.stdin.flush()

        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--user-data-dir=" + os.path.join(home, "chromium"),
                     "--autoplay-policy=no-user-gesture-required", "--window-size=1280,900"):
            options.add_argument(flag)
        driver = webdriver.Chrome(service=Service(DRIVER), options=options)
        url = "http://127.0.0.1:%d/" % port
        wait_for("the web view", lambda: "listens on http://127.0.0.1:%d/" % port in open(log.name).read(), 30)
        driver.get(url)
        # Logging in.
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "password").is_displayed())
        driver.find_element(By.ID, "password").send_keys("wrong password")
        driver.find_element(By.ID, "login-button").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "login-error").text == "Wrong password.")
        driver.find_element(By.ID, "password").clear()
        driver.find_element(By.ID, "password").send_keys(PASSWORD)
        driver.find_element(By.ID, "login-button").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "app").is_displayed())
        print("browser: logged in")
        driver.execute_script("window.sameDocument = true;")

        # The line rings and goes idle, pushed to the page.
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="lines"]').click()
        WebDriverWait(driver, 60).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, 'li.line[data-name="COM1"] .state.Idle'))
        call("5551234", MARKUP_NAME)
        states = []

        def line_state():
            # Read in one step: the list is rebuilt on every pushed event.
            state = driver.execute_script(
                "const s = document.querySelector('li.line[data-name=\"COM1\"] .state'); return s ? s.textContent : '';")
            if state and (not states or states[-1] != state):
                states.append(state)
                print("browser: line COM1 %s" % state)
            return state

        wait_for("the line ringing", lambda: line_state() == "Ringing", 60)
        # Caller ID comes between the first and the second ring.
        caller = wait_for("the caller shown", lambda: line_state() and driver.execute_script(
            "const c = document.querySelector('li.line[data-name=\"COM1\"] .caller'); return c ? c.textContent : '';"), 30)
        print("browser: ringing, caller shown as %r" % caller)
        assert MARKUP_NAME in caller, caller
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            driver.save_screenshot(os.path.join(SHOTS, "web-lines-ringing-desktop.png"))
        wait_for("the line idle after the call", lambda: line_state() == "Idle" and len(states) > 2, 120)
        assert "Ringing" in states and states.index("Ringing") < len(states) - 1 and states[-1] == "Idle", states
        assert driver.execute_script("return window.sameDocument === true;"), "the page was reloaded"

        # The call, newest first, its message new.
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="calls"]').click()
        WebDriverWait(driver, 60).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#calls li.call.new"))
        first = driver.find_element(By.CSS_SELECTOR, "#calls li.call")
        who = first.find_element(By.CSS_SELECTOR, ".who").text
        assert who == MARKUP_NAME, who
        assert not driver.find_elements(By.CSS_SELECTOR, "#calls b"), "caller text became markup"
        assert driver.find_element(By.ID, "new-count").text == "1"
        print("browser: the call is listed, caller name shown as text %r, 1 new message" % who)
        callback = first.find_element(By.CSS_SELECTOR, "a.callback").get_attribute("href")
        assert callback == "tel:5551234", callback

        # Playing the message.
        with open(os.path.join(home, "data", "caller.log"), encoding="latin-1") as f:
            line = f.read().splitlines()[-1]
        recording = line.split('"')[1].split("|", 1)[1].split("?")[0]
        seconds = float(subprocess.check_output(["soxi", "-D", recording], text=True))
        first.find_element(By.CSS_SELECTOR, "button.play").click()
        duration = WebDriverWait(driver, 20).until(lambda d: d.execute_script(
            "const a = document.querySelector('#calls audio'); return a && a.readyState >= 1 ? a.duration : 0;"))
        print("browser: audio duration %.2f s, recording %.2f s (soxi)" % (duration, seconds))
        # Within one GSM 6.10 block (320 samples, 0.04 s): the decoder pads the last one.
        assert abs(duration - seconds) <= 0.045, (duration, seconds)
        played = WebDriverWait(driver, 20).until(lambda d: d.execute_script(
            "const a = document.querySelector('#calls audio'); return a.currentTime > 0.5 ? a.currentTime : 0;"))
        print("browser: currentTime advanced to %.2f s" % played)
        if SHOTS:
            os.makedirs(SHOTS, exist_ok=True)
            driver.save_screenshot(os.path.join(SHOTS, "web-calls-desktop.png"))

        # Marking it heard.
        mark = driver.find_element(By.CSS_SELECTOR, "#calls li.call button.mark")
        assert mark.text == "Mark heard", mark.text
        mark.click()
        try:
            WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "new-count").text == "0")
        except Exception:
            print(driver.get_log("browser"))
            raise
        with open(os.path.join(home, "data", "messages.new")) as f:
            assert recording not in f.read()
        print("browser: marked heard, the count fell from 1 to 0 (messages.new agrees)")

        # The phone book names the next call.
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="book"]').click()
        # The form is folded until it is opened.
        assert not driver.execute_script("return document.getElementById('book-details').open;")
        driver.find_element(By.CSS_SELECTOR, "#book-details summary").click()
        driver.find_element(By.ID, "book-name").send_keys("Anna, Example")
        driver.find_element(By.ID, "book-n1").send_keys("555-1234")
        driver.find_element(By.ID, "book-save").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#book li.entry"))
        with open(os.path.join(home, "data", "pbook.csv")) as f:
            book = f.read()
        assert book == "Anna\\, Example,5551234,,,,,,,,\n" or book == "Anna\\, Example,5551234,,,,,,,,\r\n", repr(book)
        print("browser: phone book saved as %r" % book)
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="calls"]').click()
        call("5551234")
        WebDriverWait(driver, 120).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#calls li.call")) == 2)
        who = driver.find_element(By.CSS_SELECTOR, "#calls li.call .who").text
        assert who == "Anna, Example", who
        print("browser: the next call shows the name %r" % who)
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, "new-count").text == "1")

        # A played message is no longer new: the second call's message played to its end.
        second = driver.find_element(By.CSS_SELECTOR, "#calls li.call")
        assert "new" in second.get_attribute("class").split(), second.get_attribute("class")
        second.find_element(By.CSS_SELECTOR, "button.play").click()
        WebDriverWait(driver, 60).until(lambda d: d.find_element(By.ID, "new-count").text == "0")
        WebDriverWait(driver, 20).until(lambda d: "new" not in d.find_element(
            By.CSS_SELECTOR, "#calls li.call").get_attribute("class").split())
        print("browser: the message played to its end is heard (0 new)")

        # Delete the message (to the trash) and restore it.
        driver.execute_script("window.confirm = () => true;")
        with open(os.path.join(home, "data", "caller.log"), encoding="latin-1") as f:
            second_recording = f.read().splitlines()[-1].split('"')[1].split("|", 1)[1].split("?")[0]
        trashed = os.path.join(home, "data", "trash", os.path.basename(second_recording))
        driver.find_element(By.CSS_SELECTOR, "#calls li.call button.delete").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#calls li.call button.restore"))
        assert os.path.exists(trashed) and not os.path.exists(second_recording)
        outcome = driver.find_element(By.CSS_SELECTOR, "#calls li.call .outcome").text
        assert outcome == "Message deleted", outcome
        driver.find_element(By.CSS_SELECTOR, "#calls li.call button.restore").click()
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, "#calls li.call button.play"))
        assert os.path.exists(second_recording) and not os.path.exists(trashed)
        print("browser: the message went to the trash and came back")

        # Block the caller from the row: the next call from the number is blocked.
        driver.find_element(By.CSS_SELECTOR, "#calls li.call button.block").click()
        blocked_txt = os.path.join(home, "data", "blocked.txt")
        wait_for("blocked.txt", lambda: os.path.exists(blocked_txt) and "5551234" in open(blocked_txt).read(), 20)
        WebDriverWait(driver, 20).until(lambda d: not d.find_elements(By.CSS_SELECTOR, "#calls li.call button.block"))
        call("5551234")
        WebDriverWait(driver, 120).until(lambda d: len(d.find_elements(By.CSS_SELECTOR, "#calls li.call")) == 3)
        outcome = driver.find_element(By.CSS_SELECTOR, "#calls li.call .outcome").text
        assert outcome == "Blocked", outcome
        assert driver.execute_script("return window.sameDocument === true;"), "the page was reloaded"
        print("browser: blocked from a row; the next call from 5551234 shows %r" % outcome)

        # Permit it: off the block list, on the permit list.
        driver.find_element(By.CSS_SELECTOR, "#calls li.call button.permit").click()
        permitted_txt = os.path.join(home, "data", "permitted.txt")
        wait_for("permitted.txt", lambda: os.path.exists(permitted_txt) and "5551234" in open(permitted_txt).read(), 20)
        wait_for("off the block list", lambda: "5551234" not in open(blocked_txt).read(), 20)
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="screening"]').click()
        WebDriverWait(driver, 20).until(lambda d: d.find_elements(By.CSS_SELECTOR, '#permit-list li[data-pattern="5551234"]'))
        print("browser: permitted; the Screening page lists 5551234 on the permit list")

        # The statistics of this log: three calls today, two messages, one blocked.
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="stats"]').click()
        today = time.strftime("%Y-%m-%d")
        row = WebDriverWait(driver, 20).until(lambda d: d.execute_script(
            "const r = document.querySelector('#stats-days tr[data-period=\"' + arguments[0] + '\"]');"
            "return r ? [...r.querySelectorAll('td')].map((c) => c.textContent) : null;", today))
        assert row == [today, "3", "2", "0", "1"], row
        assert driver.find_elements(By.CSS_SELECTOR, "#stats svg.chart rect.bar")
        print("browser: statistics for %s: %s" % (today, row[1:]))

        if SHOTS:
            shoot(driver, SHOTS)

        # Paging reaches the oldest call of a 50,000-call log (read anew when it is replaced).
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from make_caller_log import make_caller_log
        big = os.path.join(home, "data", "caller.log.new")
        calls = make_caller_log(big, 50000, datetime.date.today())
        os.replace(big, os.path.join(home, "data", "caller.log"))
        driver.set_window_size(1280, 900)
        driver.find_element(By.CSS_SELECTOR, 'button[data-view="calls"]').click()
        oldest_number = calls[0][2]
        expected = sum(1 for c in calls if oldest_number in c[2])
        driver.find_element(By.ID, "filter-text").send_keys(oldest_number)
        WebDriverWait(driver, 30).until(lambda d: d.execute_script(
            "const r = document.querySelector('#calls li.call'); return r && r.dataset.number === arguments[0];",
            oldest_number))
        rows = wait_for("the oldest call", lambda: driver.execute_script(
            "window.scrollTo(0, document.body.scrollHeight);"
            "const rows = document.querySelectorAll('#calls li.call');"
            "return rows.length && rows[rows.length - 1].dataset.id === '0' ? rows.length : 0;"), 60)
        assert rows == expected, (rows, expected)
        assert driver.find_element(By.ID, "calls-end").is_displayed()
        print("browser: paged through a 50,000-call log to its oldest call (%d calls from %s)" % (rows, oldest_number))

        # The program ends cleanly with the web view and its open event stream.
        program.terminate()
        status = program.wait(60)
        program = None
        assert status == 0, "tarvolin ended with status %d" % status
        print("browser: PASS")
        return 0
    except BaseException:
        if program:
            program.terminate()
            program.wait(60)
            program = None
        for name in ("data/caller.log", "data/messages.new", "tarvolin.log"):
            try:
                print("--- " + name + "\n" + open(os.path.join(home, name), encoding="latin-1").read()[-6000:])
            except OSError:
                pass
        raise
    finally:
        if driver:
            driver.quit()
        if program:
            program.terminate()
            program.wait(60)
        modem.terminate()
        modem.wait(10)
        if os.environ.get("KEEP_HOME"):
            print("kept " + home)
        else:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
