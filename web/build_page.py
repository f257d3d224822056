#!/usr/bin/env python3
"""Makes tarvelon.html: the page template with its style, script, worker and the converter's
WebAssembly module inlined, so that the page needs no other file. Its content-security policy
allows exactly the inline style and script by their hashes, the worker from a Blob URL and the
module's compilation, and refuses every fetch, frame, object, form submission and <base>.

Usage: build_page.py WEB_DIR MODULE.wasm VERSION OUTPUT.html
"""
import base64
import hashlib
import pathlib
import sys


# The page's scripts, inlined as one in this order (cmake/web.cmake lists them as the page's inputs).
SCRIPTS = ("cuts.js", "letters.js", "preview.js", "cutedit.js", "handles.js", "files.js", "run.js", "outcome.js", "page.js")


def source_hash(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode("ascii") + "'"


def main():
    web, module, version, output = sys.argv[1:5]
    web = pathlib.Path(web)
    read = lambda name: (web / name).read_text(encoding="utf-8")
    style = read("page.css")
    # In this order: the rules and helpers first, the page's state and start last.
    script = "\n".join(read(name) for name in SCRIPTS)
    worker = read("engine.js") + "\n" + read("worker.js")
    wasm = base64.b64encode(pathlib.Path(module).read_bytes()).decode("ascii")
    for name, text in (("page.css", style), ("page.js", script), ("worker", worker)):
        # Inside a script or style element these would end it early or change how it is parsed.
        for bad in ("</script", "</style", "<!--"):
            if bad in text.lower():
                sys.exit(f"build_page.py: {name} holds {bad!r}, which cannot be inlined")
    # Every kind of fetch is refused but the worker from a Blob URL and the data: icon; no frame,
    # object, form submission or <base>; and Trusted Types: no string becomes HTML or a script
    # URL, but the worker's Blob URL through the page's one policy. Not covered by any policy:
    # navigation (the page's code never navigates) and resource hints such as preconnect (it
    # makes none; DNS prefetching is off).
    policy = "; ".join([
        "default-src 'none'",
        f"script-src {source_hash(script)} 'wasm-unsafe-eval'",
        f"style-src {source_hash(style)}",
        "worker-src blob:",
        "img-src data:",
        "connect-src 'none'",
        "frame-src 'none'",
        "child-src 'none'",
        "object-src 'none'",
        "manifest-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
        "require-trusted-types-for 'script'",
        "trusted-types tarvelon-worker",
    ])
    page = read("page.html")
    for key, value in (("@CSP@", policy), ("@VERSION@", version), ("@STYLE@", style),
                       ("@WORKER@", worker), ("@MODULE@", wasm), ("@SCRIPT@", script)):
        if page.count(key) != 1:
            sys.exit(f"build_page.py: the template must hold {key} once")
        page = page.replace(key, value)
    out = pathlib.Path(output)
    temporary = out.with_suffix(".tmp")
    temporary.write_text(page, encoding="utf-8")
    temporary.replace(out)


if __name__ == "__main__":
    main()
