#!/usr/bin/env python3
"""Checks a voice rooms pins file the way the setup reads the embedded one.

Usage: CheckRoomsPins.py <pins file>
Exit 0 when the file reads as pins; otherwise exit 1 with the reason on
standard output. The configure step runs it, so a file the setup would read
as no pins never builds into a setup without voice rooms.

The rules are those of RoomsPackPins::TryParse over the text as
RoomsPackPinsSource decodes it (byte-order mark detection, UTF-8 otherwise,
U+FFFD for what does not decode). tests/core/Rooms/pins-cases.json holds
the cases both this script and the setup's own parser are tested against,
so the two cannot drift apart unseen.
"""
import sys

# Strings::IsWhiteSpace
WHITE_SPACE = set("\t\n\x0b\x0c\r \x85\xa0\u1680\u2028\u2029\u202f\u205f\u3000") | {
    chr(c) for c in range(0x2000, 0x200B)}
INT32_MAX = 2**31 - 1
INT64_MAX = 2**63 - 1
KEYS = ("url", "zip", "protocol", "exe", "dll", "mirror")


def decode(data: bytes) -> str:
    """DecodeWithByteOrderMark."""
    for mark, codec in ((b"\xff\xfe\x00\x00", "utf-32-le"), (b"\x00\x00\xfe\xff", "utf-32-be"),
                        (b"\xef\xbb\xbf", "utf-8"), (b"\xff\xfe", "utf-16-le"), (b"\xfe\xff", "utf-16-be")):
        if data.startswith(mark):
            return data[len(mark):].decode(codec, errors="replace")
    return data.decode("utf-8", errors="replace")


def trim(text: str) -> str:
    start, end = 0, len(text)
    while start < end and text[start] in WHITE_SPACE:
        start += 1
    while end > start and text[end - 1] in WHITE_SPACE:
        end -= 1
    return text[start:end]


def lines(text: str) -> list:
    if text.startswith("\ufeff"):
        text = text[1:]
    return [line for line in (trim(part) for part in text.split("\n")) if line]


def is_ascii_digit(c: str) -> bool:
    return "0" <= c <= "9"


def is_ascii_alpha(c: str) -> bool:
    return "a" <= c <= "z" or "A" <= c <= "Z"


def is_hex_digit(c: str) -> bool:
    return is_ascii_digit(c) or "a" <= c <= "f" or "A" <= c <= "F"


def digits(text: str, maximum: int):
    """RoomsPackText::Digits: ASCII digits only, at most the maximum."""
    if not text or not all(is_ascii_digit(c) for c in text):
        return None
    value = int(text)
    return value if value <= maximum else None


def plain_characters(text: str) -> bool:
    for i, c in enumerate(text):
        code = ord(c)
        if code <= 0x20 or code == 0x7F or c in '\\"<>^`{|}' or 0x80 <= code <= 0x9F:
            return False
        if c == "%" and (i + 2 >= len(text) or not is_hex_digit(text[i + 1]) or not is_hex_digit(text[i + 2])):
            return False
    return True


def reg_name(host: str) -> bool:
    return bool(host) and all(is_ascii_alpha(c) or is_ascii_digit(c) or ord(c) >= 0x80 or c in "-._~%!$&'()*+,;="
                              for c in host)


def ipv6_literal(host: str) -> bool:
    return len(host) >= 2 and all(is_hex_digit(c) or c in ":." for c in host) and ":" in host


def web_scheme(text: str):
    """The lower-case scheme of an absolute address as WebAddress::TryParse reads it, or None."""
    if not text or not plain_characters(text):
        return None
    colon = text.find(":")
    if colon <= 0 or not is_ascii_alpha(text[0]):
        return None
    scheme = text[:colon]
    if not all(is_ascii_alpha(c) or is_ascii_digit(c) or c in "+-." for c in scheme):
        return None
    rest = text[colon + 1:]
    if rest[:2] != "//":
        return None
    rest = rest[2:]
    ends = [i for i in (rest.find(c) for c in "/?#") if i >= 0]
    authority, tail = (rest[:min(ends)], rest[min(ends):]) if ends else (rest, "")
    at = authority.rfind("@")
    if at >= 0:
        authority = authority[at + 1:]
    port, port_given = "", False
    if authority.startswith("["):
        close = authority.find("]")
        if close < 0 or not ipv6_literal(authority[1:close]):
            return None
        after = authority[close + 1:]
        if after:
            if after[0] != ":":
                return None
            port, port_given = after[1:], True
    else:
        port_colon = authority.rfind(":")
        host = authority if port_colon < 0 else authority[:port_colon]
        if port_colon >= 0:
            port, port_given = authority[port_colon + 1:], True
        if not reg_name(host):
            return None
    if port_given and port and (not all(is_ascii_digit(c) for c in port) or int(port) > 65535):
        return None
    fragment = tail.find("#")
    if fragment >= 0 and tail.find("#", fragment + 1) >= 0:
        return None
    return "".join(c.lower() if is_ascii_alpha(c) else c for c in scheme)


def web_url(text) -> bool:
    return text is not None and web_scheme(text) in ("http", "https")


def size_and_digest(value: str) -> bool:
    fields = value.split(" ")
    if len(fields) != 2:
        return False
    size = digits(fields[0], INT64_MAX)
    return size is not None and size > 0 and len(fields[1]) == 64 and all(is_hex_digit(c) for c in fields[1])


def problem(text: str):
    """Why the text is no pins, or None when it reads as pins."""
    table = {}
    for number, line in enumerate(lines(text), 1):
        equals = line.find("=")
        if equals <= 0:
            return f"line {number} is not key=value"
        key = line[:equals]
        if key in table:
            return f"the key {key} is given twice"
        table[key] = line[equals + 1:]
    unknown = [key for key in table if key not in KEYS]
    if unknown:
        return "unknown key " + ", ".join(unknown)
    missing = [key for key in KEYS[:-1] if key not in table]
    if missing:
        return "missing key " + ", ".join(missing)
    for key in ("url", "mirror"):
        if key in table and not web_url(table[key]):
            return f"{key} is not an absolute http or https address"
    if digits(table["protocol"], INT32_MAX) is None:
        return "protocol is not a number"
    for key in ("zip", "exe", "dll"):
        if not size_and_digest(table[key]):
            return f"{key} is not a size above 0 and a SHA-256 of 64 hexadecimal digits, one space between"
    return None


def main(argv) -> int:
    if len(argv) != 2:
        print("usage: CheckRoomsPins.py <pins file>")
        return 2
    try:
        with open(argv[1], "rb") as f:
            data = f.read()
    except OSError as e:
        print(f"cannot be read: {e.strerror}")
        return 1
    reason = problem(decode(data))
    if reason:
        print(reason)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
