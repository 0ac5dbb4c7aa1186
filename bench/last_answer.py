#!/usr/bin/env python3
"""How often the answer just before an exit-1 end is lost.

Runs the server binary RUNS times for each ending, each time writing the whole
session at once and closing the input: initialize, initialized, shutdown, then
either a request (the run ends with status 1, as a request after shutdown is
refused) or nothing more (the input ends without exit). Counts the runs whose
output lacks the answer to shutdown. Losing it is allowed; this measures how
often it happens.

Usage: last_answer.py BINARY [--runs N]"""
import argparse
import json
import subprocess
import sys


def frame(message):
    body = json.dumps(message).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


OPENING = (frame({"jsonrpc": "2.0", "id": 1, "method": "initialize",
                  "params": {"processId": None, "rootUri": None, "capabilities": {}}})
           + frame({"jsonrpc": "2.0", "method": "initialized", "params": {}})
           + frame({"jsonrpc": "2.0", "id": 2, "method": "shutdown"}))
ENDINGS = {
    "shutdown, then a request": OPENING + frame(
        {"jsonrpc": "2.0", "id": 3, "method": "textDocument/hover",
         "params": {"textDocument": {"uri": "file:///t/a.html"},
                    "position": {"line": 0, "character": 0}}}),
    "shutdown, then end of input": OPENING,
}
SHUTDOWN_ANSWER = b'{"id":2,"jsonrpc":"2.0","result":null}'


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("binary")
    parser.add_argument("--runs", type=int, default=400)
    args = parser.parse_args()
    for ending, session in ENDINGS.items():
        lost = 0
        for _ in range(args.runs):
            run = subprocess.run([args.binary], input=session, capture_output=True, timeout=30)
            if run.returncode != 1:
                sys.exit(f"{ending}: exit status {run.returncode}, expected 1")
            lost += SHUTDOWN_ANSWER not in run.stdout
        print(f"{ending}: answer to shutdown missing in {lost} of {args.runs} runs")


if __name__ == "__main__":
    main()
