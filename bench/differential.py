#!/usr/bin/env python3
"""Differential run of two language-server binaries over the same templates.

Starts OLD and NEW over stdio, initializes both with the workspace as rootUri,
opens every template, and at every position of each template (every byte
offset, taken to its character, as an LSP line and UTF-16 character, plus one
past the end of each line) sends hover, completion, definition, signatureHelp,
documentHighlight and selectionRange; once per template it sends foldingRange,
documentSymbol, corvex/showGeneratedRust and corvex/projectContexts. The
answers and the published diagnostics are compared one by one; every
difference is printed with its template, position and method, then a summary.
Exit status 0 when there is no difference, 1 when there are, 2 on a failure.

Usage:
  differential.py OLD NEW --templates DIR [--workspace ROOT]
  differential.py OLD NEW --generate N [--seed S] [--keep]

--generate writes N random templates and a Cargo package whose bound structs
serve most of them into a temporary workspace, and runs on that."""
import argparse
import json
import os
import random
import selectors
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

POSITION_METHODS = ("textDocument/hover", "textDocument/completion",
                    "textDocument/definition", "textDocument/signatureHelp",
                    "textDocument/documentHighlight", "textDocument/selectionRange")
DOCUMENT_METHODS = ("textDocument/foldingRange", "textDocument/documentSymbol",
                    "corvex/showGeneratedRust", "corvex/projectContexts")
TEMPLATE_SUFFIX = ".html"
STALL_SECONDS = 120
WIDTH = 400  # characters of an answer printed, unless --full


def frame(message):
    body = json.dumps(message, ensure_ascii=False, separators=(",", ":")).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def positions(text):
    """(what, line, UTF-16 character) for each character start (byte offsets
    inside a character name the character itself), the text's end, and one
    past the end of each line."""
    out = []
    line = 0
    column = 0
    offset = 0
    for ch in text:
        out.append((f"byte {offset}", line, column))
        if ch == "\n":
            out.append(("past the line end", line, column + 1))
            line += 1
            column = 0
        else:
            column += 2 if ord(ch) > 0xFFFF else 1
        offset += len(ch.encode())
    out.append((f"byte {offset}, the end", line, column))
    out.append(("past the end", line, column + 1))
    return out


class Server:
    """One server process, fed and drained without blocking."""

    def __init__(self, name, binary, selector):
        self.name = name
        self.process = subprocess.Popen([binary], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE,
                                        stderr=tempfile.TemporaryFile())
        self.selector = selector
        self.out = bytearray()
        self.inbox = bytearray()
        self.answers = {}  # id -> body bytes
        self.waiting = set()  # ids of requests not answered yet
        self.notifications = []  # decoded notification messages
        self.closed = False
        os.set_blocking(self.process.stdin.fileno(), False)
        os.set_blocking(self.process.stdout.fileno(), False)
        selector.register(self.process.stdout, selectors.EVENT_READ, (self, "read"))
        self.writing = False

    def send(self, data):
        self.out += data
        if not self.writing and not self.closed:
            self.selector.register(self.process.stdin, selectors.EVENT_WRITE, (self, "write"))
            self.writing = True

    def on_write(self):
        try:
            written = os.write(self.process.stdin.fileno(), self.out[:1 << 20])
        except BrokenPipeError:
            written = len(self.out)
        del self.out[:written]
        if not self.out:
            self.selector.unregister(self.process.stdin)
            self.writing = False

    def on_read(self):
        chunk = os.read(self.process.stdout.fileno(), 1 << 18)
        if not chunk:
            self.closed = True
            self.selector.unregister(self.process.stdout)
            if self.writing:
                self.selector.unregister(self.process.stdin)
                self.writing = False
            return
        self.inbox += chunk
        while True:
            end = self.inbox.find(b"\r\n\r\n")
            if end < 0:
                return
            length = None
            for header in bytes(self.inbox[:end]).split(b"\r\n"):
                key, _, value = header.partition(b":")
                if key.strip().lower() == b"content-length":
                    length = int(value)
            if length is None:
                raise RuntimeError(f"{self.name}: frame without Content-Length")
            if len(self.inbox) < end + 4 + length:
                return
            body = bytes(self.inbox[end + 4:end + 4 + length])
            del self.inbox[:end + 4 + length]
            self.take(body)

    def take(self, body):
        # Answers are kept as text and decoded only when two differ; the id is
        # read from the text when it leads, as in the server's sorted objects.
        if body.startswith(b'{"id":'):
            end = body.index(b",", 6)
            self.answer(int(body[6:end]), body)
            return
        message = json.loads(body)
        if "id" in message and "method" not in message:
            self.answer(message["id"], body)
        else:
            self.notifications.append(message)

    def answer(self, request_id, body):
        self.answers[request_id] = body
        self.waiting.discard(request_id)

    def stderr_text(self):
        self.process.stderr.seek(0)
        return self.process.stderr.read().decode(errors="replace").strip()


def pump(servers, until):
    """Moves bytes both ways until `until()` holds for every server."""
    selector = servers[0].selector
    last = time.monotonic()
    while not all(until(s) for s in servers):
        if any(s.closed for s in servers if not until(s)):
            dead = [s for s in servers if s.closed and not until(s)]
            raise RuntimeError("; ".join(
                f"{s.name} ended (status {s.process.wait()}): {s.stderr_text()}" for s in dead))
        events = selector.select(timeout=1.0)
        if events:
            last = time.monotonic()
        elif time.monotonic() - last > STALL_SECONDS:
            raise RuntimeError("no answer for %d s" % STALL_SECONDS)
        for key, _ in events:
            server, what = key.data
            if what == "write":
                server.on_write()
            else:
                server.on_read()


def result_of(body):
    message = json.loads(body)
    if "error" in message:
        return {"error": message["error"]}
    return message.get("result")


class Run:
    def __init__(self, args):
        self.args = args
        self.selector = selectors.DefaultSelector()
        self.servers = [Server("old", args.old, self.selector),
                        Server("new", args.new, self.selector)]
        self.next_id = 1
        self.differences = 0
        self.by_method = {}
        self.requests = 0
        self.current = "the start"

    def broadcast(self, message):
        data = frame(message)
        for server in self.servers:
            server.send(data)
            if "id" in message:
                server.waiting.add(message["id"])

    def request(self, method, params):
        self.next_id += 1
        self.requests += 1
        self.broadcast({"jsonrpc": "2.0", "id": self.next_id, "method": method, "params": params})
        return self.next_id

    def report(self, where, method, old, new):
        self.differences += 1
        self.by_method[method] = self.by_method.get(method, 0) + 1
        texts = [json.dumps(v, ensure_ascii=False, separators=(",", ":")) for v in (old, new)]
        if not self.args.full and max(map(len, texts)) > WIDTH:
            # Long answers are shown from a little before their first difference.
            first = next((i for i, (a, b) in enumerate(zip(*texts)) if a != b),
                         min(map(len, texts)))
            start = max(0, first - WIDTH // 4)
            texts = [("... " if start else "") + t[start:start + WIDTH]
                     + (" ..." if len(t) > start + WIDTH else "") for t in texts]
        print(f"{where} {method}\n  old: {texts[0]}\n  new: {texts[1]}")

    def compare(self, pending):
        """pending: list of (where, method, id); answers are dropped after."""
        pump(self.servers, lambda s: not s.waiting)
        old, new = (s.answers for s in self.servers)
        for where, method, i in pending:
            a = old.pop(i)
            b = new.pop(i)
            if a != b:
                ra, rb = result_of(a), result_of(b)
                if ra != rb:
                    self.report(where, method, ra, rb)

    def start(self, root):
        params = {"processId": os.getpid(), "capabilities": {},
                  "rootUri": root.as_uri() if root else None}
        self.broadcast({"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": params})
        self.compare([("-", "initialize", 1)])
        self.broadcast({"jsonrpc": "2.0", "method": "initialized", "params": {}})

    def template(self, path, name):
        text = path.read_bytes().decode("utf-8", errors="replace")
        uri = path.resolve().as_uri()
        document = {"textDocument": {"uri": uri}}
        self.broadcast({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                        "params": {"textDocument": {"uri": uri, "languageId": "corvex",
                                                    "version": 1, "text": text}}})
        pending = []
        for method in DOCUMENT_METHODS:
            pending.append((name, method, self.request(method, document)))
        batch = self.args.batch
        for what, line, character in positions(text):
            position = {"line": line, "character": character}
            where = f"{name}:{line}:{character} ({what})"
            for method in POSITION_METHODS:
                if method == "textDocument/selectionRange":
                    params = {"textDocument": {"uri": uri}, "positions": [position]}
                else:
                    params = {"textDocument": {"uri": uri}, "position": position}
                pending.append((where, method, self.request(method, params)))
            if len(pending) >= batch:
                self.compare(pending)
                pending = []
        self.compare(pending)
        self.broadcast({"jsonrpc": "2.0", "method": "textDocument/didClose", "params": document})
        # The diagnostics of the open and of the close arrived before the
        # answer to a request sent after them.
        self.compare([(name, "corvex/projectContexts after close",
                       self.request("corvex/projectContexts", document))])
        old, new = ([m for m in s.notifications if m.get("params", {}).get("uri") == uri]
                    for s in self.servers)
        for s in self.servers:
            s.notifications.clear()
        if old != new:
            self.report(name, "textDocument/publishDiagnostics",
                        [m.get("params") for m in old], [m.get("params") for m in new])

    def finish(self):
        self.broadcast({"jsonrpc": "2.0", "id": 0, "method": "shutdown", "params": None})
        pump(self.servers, lambda s: not s.waiting)
        self.broadcast({"jsonrpc": "2.0", "method": "exit"})
        pump(self.servers, lambda s: not s.out)
        statuses = []
        for server in self.servers:
            server.process.stdin.close()
            try:
                statuses.append(server.process.wait(timeout=30))
            except subprocess.TimeoutExpired:
                server.process.kill()
                statuses.append("killed")
        if statuses[0] != statuses[1]:
            self.report("-", "exit status", statuses[0], statuses[1])


# --- generated workspace --------------------------------------------------

FIELDS = {
    "title": "String",
    "count": "u32",
    "active": "bool",
    "items": "Vec<Item>",
    "tags": "std::collections::HashMap<String, String>",
    "user": "Option<User>",
    "owner": "User",
    "price": "f64",
}
ITEM_FIELDS = ("name", "quantity", "notes")
UNKNOWN = ("nope", "titel", "user.missing", "items.0.name", "x", "item.name")
# Endings that swallow the rest of a template, so they only end one.
TAILS = ("{{!-- open", "{{{{raw}}}}no close", "{{title", "{{#each items as |x|}}{{x.name}}")
TEXTS = ("Hello ", "<p>", "</p>\n", "\n", "  ", "caf\u00e9 ", "\u65e5\u672c ",
         "\U0001F600 ", "a\tb", "\\{{escaped}} ", "{ not a tag } ", "}} ", "\r\n")
BLOCKS = ("if", "unless", "if_some", "if_some_ref", "with", "with_ref", "each", "each_ref")


def operand(rng, depth):
    """A path, a private variable, a literal or a sub-expression."""
    pick = rng.random()
    if pick < 0.45:
        return rng.choice(list(FIELDS) + list(ITEM_FIELDS) + ["this", "this.name", "owner.name",
                                                              "user.name"] + list(UNKNOWN))
    if pick < 0.6:
        return rng.choice(("../title", "../../count", "../this", "../items", "../name"))
    if pick < 0.75:
        return rng.choice(("@index", "@key", "@value", "@first", "@../index", "@", "@root"))
    if pick < 0.85 or depth >= 3:
        return rng.choice(('"text"', '"a\\"b"', "3", "-1.5e3", "true", "None"))
    return "(" + call(rng, depth + 1) + ")"


def call(rng, depth):
    """A helper with its arguments."""
    pick = rng.random()
    if pick < 0.35:
        return f'lookup {operand(rng, depth)} {rng.choice(("0", "1", chr(34) + "k" + chr(34)))}'
    if pick < 0.6:
        return f'try_lookup {operand(rng, depth)} "key"'
    if pick < 0.9:
        return f'format "{{}} and {{:?}}" {operand(rng, depth)} {operand(rng, depth)}'
    return f"upper {operand(rng, depth)}"


def value(rng):
    """An expression tag's inside."""
    return operand(rng, 0) if rng.random() < 0.6 else call(rng, 0)


def expression(rng):
    inner = value(rng)
    pick = rng.random()
    if pick < 0.12:
        return "{{{" + inner + "}}}"
    if pick < 0.2:
        return "{{~ " + inner + " ~}}"
    if pick < 0.24:
        return "{{" + inner + ")}}"  # a stray parenthesis
    if pick < 0.27:
        return "{{" + inner + ' "open}}'  # an unterminated string
    return "{{" + inner + "}}"


def block(rng, depth):
    name = rng.choice(BLOCKS)
    subject = rng.choice(("items", "user", "owner", "tags", "active", "count", "this", "../items",
                          "nope", "(lookup items 0)", "@index", ""))
    alias = ""
    if rng.random() < 0.35:
        alias = rng.choice((" as |x|", " as |item|", " as x", " as |", " as"))
    closer = name
    if rng.random() < 0.05:
        closer = rng.choice(BLOCKS)  # may mismatch
    out = "{{#" + name + " " + subject + alias + "}}" + body(rng, depth + 1)
    if rng.random() < 0.35:
        out += rng.choice(("{{else}}", "{{~else~}}", "{{ else }}")) + body(rng, depth + 1)
        if rng.random() < 0.05:
            out += "{{else}}"  # a second else
    if rng.random() < 0.93:
        out += "{{/" + closer + "}}"
    return out


def piece(rng, depth):
    pick = rng.random()
    if pick < 0.3:
        return rng.choice(TEXTS)
    if pick < 0.6:
        return expression(rng)
    if pick < 0.8 and depth < 4:
        return block(rng, depth)
    if pick < 0.85:
        return rng.choice(("{{! a note }}", "{{!-- a {{long}} note --}}", "{{!}}", "{{!-- }}"))
    if pick < 0.9:
        return rng.choice(("{{{{raw}}}}{{kept}} as is{{{{/raw}}}}", "{{{{ raw }}}}x{{{{/raw}}}}",
                           "{{{{raw}}}}{{{{/other}}}}{{{{/raw}}}}"))
    if pick < 0.95:
        return rng.choice(("{{title\n", "{{#each items\n", "{{", "{{{title}}", "{{else}}",
                           "{{/each}}", "{{#}}", "{{}}"))
    return "\n"


def body(rng, depth):
    return "".join(piece(rng, depth) for _ in range(rng.randint(0, 4 if depth else 12)))


def generate(root, count, seed):
    """A Cargo package under `root` with `count` templates in templates/;
    about two thirds of them are bound, a few to two structs."""
    rng = random.Random(seed)
    (root / "src").mkdir(parents=True)
    (root / "templates").mkdir()
    (root / "Cargo.toml").write_text(
        '[package]\nname = "differential"\nversion = "0.1.0"\nedition = "2021"\n')
    rust = ["use corvex::WithCorvex;\n",
            "pub struct Item {\n" + "".join(f"    pub {f}: String,\n" for f in ITEM_FIELDS) + "}\n",
            "pub struct User {\n    pub name: String,\n    pub age: u8,\n}\n"]
    for k in range(count):
        text = body(rng, 0) + (rng.choice(TAILS) if rng.random() < 0.15 else "")
        (root / "templates" / f"t{k:03}.html").write_text(text, encoding="utf-8")
        for bound in range(rng.choice((0, 1, 1, 1, 2))):
            fields = rng.sample(list(FIELDS), rng.randint(2, len(FIELDS)))
            helpers = ', helpers = ["upper", "crate::fmt::money"]' if rng.random() < 0.3 else ""
            rust.append(f'#[derive(WithCorvex)]\n#[template(path = "templates/t{k:03}.html"'
                        f'{helpers})]\npub struct Page{k}x{bound} {{\n'
                        + "".join(f"    pub {f}: {FIELDS[f]},\n" for f in fields) + "}\n")
    (root / "src" / "lib.rs").write_text("\n".join(rust))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("old")
    parser.add_argument("new")
    parser.add_argument("--templates", type=Path, help="folder of .html templates (searched recursively)")
    parser.add_argument("--workspace", type=Path, help="Cargo workspace root sent as rootUri")
    parser.add_argument("--generate", type=int, metavar="N", help="generate N templates")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the generated workspace")
    parser.add_argument("--batch", type=int, default=3000, help="requests in flight")
    parser.add_argument("--full", action="store_true", help="print whole answers")
    args = parser.parse_args()
    if (args.templates is None) == (args.generate is None):
        parser.error("give either --templates or --generate")
    for binary in (args.old, args.new):
        if not os.access(binary, os.X_OK):
            parser.error(f"{binary} is not an executable")

    scratch = None
    if args.generate is not None:
        scratch = Path(tempfile.mkdtemp(prefix="corvex-differential-"))
        generate(scratch, args.generate, args.seed)
        args.workspace = scratch
        args.templates = scratch / "templates"
    templates = sorted(p for p in args.templates.rglob("*")
                       if p.is_file() and p.suffix == TEMPLATE_SUFFIX)
    started = time.monotonic()
    run = Run(args)
    try:
        run.start(args.workspace.resolve() if args.workspace else None)
        for path in templates:
            run.current = str(path.relative_to(args.templates))
            run.template(path, run.current)
        run.current = "the shutdown"
        run.finish()
    except RuntimeError as error:
        print(f"differential: at {run.current}: {error}", file=sys.stderr)
        for server in run.servers:
            if server.process.poll() is None:
                server.process.kill()
        return 2
    finally:
        if scratch is not None:
            if args.keep:
                print(f"workspace kept in {scratch}", file=sys.stderr)
            else:
                shutil.rmtree(scratch)
    elapsed = time.monotonic() - started
    print(f"{len(templates)} templates, {run.requests} requests to each server, "
          f"{run.differences} differences in {elapsed:.1f} s")
    for method, count in sorted(run.by_method.items()):
        print(f"  {method}: {count}")
    return 1 if run.differences else 0


if __name__ == "__main__":
    sys.exit(main())
