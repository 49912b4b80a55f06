#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""An SMTP server for the service's tests (aiosmtpd).

Prints "PORT <n>" once listening, then one JSON line per message it accepts, as Python's own
MIME parser reads the message: envelope, every header decoded, the defects found, the text and
HTML parts. With --hold-after N, the transaction after the N-th message stops at MAIL FROM
(the line {"held": true} says so) and is never answered. With --discard, messages are only
counted (for the benchmark). With --auth USER:PASSWORD, a client must log in first (AUTH PLAIN
or LOGIN, allowed without TLS for the test). With --drop-while FILE, while that file exists
every message is cut off after its data, unanswered, as a relay that drops connections would.
With --hold-while FILE, while that file exists each message waits after its data (the line
{"holding": true} says so), then is accepted once the file is gone: a relay slow to answer.
With --brief, a message's line holds only its envelope recipients and Message-ID.
"""
import argparse
import asyncio
import email
import email.policy
import email.utils
import json
import logging
import os
import socket
import sys
import time
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult


class Sink:
    def __init__(self, hold_after, discard, drop_while=None, brief=False, hold_while=None):
        self.accepted = 0
        self.hold_while = hold_while
        self.hold_after = hold_after
        self.discard = discard
        self.drop_while = drop_while
        self.brief = brief

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.hold_after is not None and self.accepted >= self.hold_after:
            self.hold_after = None
            print(json.dumps({"held": True}), flush=True)
            await asyncio.sleep(3600)
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.drop_while and os.path.exists(self.drop_while):
            server.transport.close()
            return "421 Closing"
        if self.hold_while and os.path.exists(self.hold_while):
            print(json.dumps({"holding": True}), flush=True)
            while os.path.exists(self.hold_while):
                await asyncio.sleep(0.02)
        self.accepted += 1
        if self.discard:
            return "250 OK"
        if self.brief:
            message = email.message_from_bytes(envelope.original_content, policy=email.policy.compat32)
            print(json.dumps({"rcpt_tos": envelope.rcpt_tos, "message_id": message["Message-ID"]}), flush=True)
            return "250 OK"
        message = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
        defects = [type(d).__name__ for d in message.defects]
        headers = []
        for name, value in message.items():
            defects += [type(d).__name__ for d in getattr(value, "defects", [])]
            headers.append([name, str(value)])
        parts = {}
        for part in message.walk():
            defects += [type(d).__name__ for d in part.defects]
            if part.get_content_maintype() == "text":
                parts[part.get_content_type()] = part.get_content()
        try:
            date_ok = email.utils.parsedate_to_datetime(message["Date"]) is not None
        except (TypeError, ValueError):
            date_ok = False
        raw = envelope.original_content
        print(json.dumps({
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "headers": headers,
            "defects": defects,
            "type": message.get_content_type(),
            "text": parts.get("text/plain", ""),
            "html": parts.get("text/html", ""),
            "date_ok": date_ok,
            "longest_line": max(len(line) for line in raw.split(b"\r\n")),
            "bare_lf": b"\n" in raw.replace(b"\r\n", b""),
        }), flush=True)
        return "250 Message accepted for delivery"


def free_port(host):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind((host, 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--hold-after", type=int)
    parser.add_argument("--discard", action="store_true")
    parser.add_argument("--auth")
    parser.add_argument("--drop-while")
    parser.add_argument("--brief", action="store_true")
    parser.add_argument("--hold-while")
    args = parser.parse_args()
    port = free_port(args.host)
    options = {}
    if args.auth:
        # Logging in without TLS is what the test wants; aiosmtpd's warnings about it are noise.
        warnings.filterwarnings("ignore", category=UserWarning, module="aiosmtpd")
        logging.getLogger("mail.log").setLevel(logging.ERROR)
        user, password = args.auth.encode().split(b":", 1)

        def authenticator(server, session, envelope, mechanism, auth_data):
            ok = auth_data.login == user and auth_data.password == password
            # handled=False: the server itself then answers 535 to a refusal.
            return AuthResult(success=ok, handled=False)

        options = {"authenticator": authenticator, "auth_required": True, "auth_require_tls": False}
    controller = Controller(Sink(args.hold_after, args.discard, args.drop_while, args.brief, args.hold_while), hostname=args.host, port=port, **options)
    controller.start()
    print(f"PORT {port}", flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
