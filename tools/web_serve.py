#!/usr/bin/env python3
"""Serves a folder on localhost for the web player, cross-origin isolated.

The Cross-Origin-Opener-Policy and -Embedder-Policy headers let the page
share a buffer with its audio worklet; --no-isolation leaves them out, so the
page falls back to messages. Used by tools/web.sh and the browser tests.
"""
import argparse
import functools
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    isolated = True
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".wasm": "application/wasm",
                      ".xm": "application/octet-stream"}

    def end_headers(self):
        if self.isolated:
            self.send_header("Cross-Origin-Opener-Policy", "same-origin")
            self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, format, *args):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=8023, help="0 picks a free one")
    parser.add_argument("--no-isolation", action="store_true")
    parser.add_argument("--port-file", help="write the port chosen here once listening")
    args = parser.parse_args()
    handler = functools.partial(Handler, directory=args.folder)
    Handler.isolated = not args.no_isolation
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write(f"{port}\n")
    print(f"xmring web player: http://localhost:{port}/", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
