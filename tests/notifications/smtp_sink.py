#!/usr/bin/env python3
"""A small SMTP server for the tests: stores every mail it takes in a folder.

Each mail N gives N.eml (as received), N.headers (its header lines) and N-<filename> for each
attachment, decoded. With --reject every recipient is refused with a 550 reply. With --auth it
offers AUTH PLAIN and LOGIN without TLS (it never offers STARTTLS), takes every login and
notes each in auth.log (mechanism and user name).
"""
import argparse
import email
import email.policy
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, folder, reject):
        self.folder = folder
        self.reject = reject
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.reject:
            return "550 5.1.1 mailbox unavailable for the test"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".part", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        message = email.message_from_bytes(envelope.original_content or envelope.content, policy=email.policy.default)
        with open(base + ".headers", "w") as f:
            for key, value in message.items():
                f.write(f"{key}: {value}\n")
            f.write(f"X-Envelope-From: {envelope.mail_from}\n")
            f.write(f"X-Envelope-To: {', '.join(envelope.rcpt_tos)}\n")
        for part in message.iter_attachments():
            with open(base + "-" + os.path.basename(part.get_filename() or "attachment"), "wb") as f:
                f.write(part.get_content())
        body = message.get_body(preferencelist=("plain",))
        with open(base + ".body", "w") as f:
            f.write(body.get_content() if body else "")
        os.rename(base + ".part", base + ".eml")
        return "250 Message accepted"


def authenticator(folder):
    def check(server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode(errors="replace") if isinstance(auth_data, LoginPassword) else "?"
        with open(os.path.join(folder, "auth.log"), "a") as f:
            f.write(f"AUTH {mechanism} {user}\n")
        return AuthResult(success=True)
    return check


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--dir", required=True)
    parser.add_argument("--reject", action="store_true")
    parser.add_argument("--auth", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.dir, exist_ok=True)
    extra = {}
    if args.auth:
        extra = {"authenticator": authenticator(args.dir), "auth_require_tls": False}
    controller = Controller(Sink(args.dir, args.reject), hostname="127.0.0.1", port=args.port, **extra)
    controller.start()
    print("ready", flush=True)
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    done.wait()
    controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
