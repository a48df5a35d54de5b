"""Independent check of the request signing: canonical JSON text, payload
hash and Ed25519 signature, with Python's json module and PyNaCl.

Reads a JSON file of cases and prints a JSON object of its own results."""
import base64
import decimal
import hashlib
import json
import math
import sys

import nacl.exceptions
import nacl.signing


def float_text(x):
    if math.isnan(x) or math.isinf(x):
        return "null"
    sign = "-" if math.copysign(1.0, x) < 0 else ""
    if x == 0:
        return sign + "0.0"
    t = decimal.Decimal(repr(abs(x))).as_tuple()
    digits = "".join(map(str, t.digits)).rstrip("0") or "0"
    lead = len(t.digits) - 1 + t.exponent  # place of the first digit
    if -5 <= lead <= 15:
        if lead < 0:
            body = "0." + "0" * (-lead - 1) + digits
        elif len(digits) <= lead + 1:
            body = digits + "0" * (lead + 1 - len(digits)) + ".0"
        else:
            body = digits[: lead + 1] + "." + digits[lead + 1 :]
    else:
        body = digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "e" + str(lead)
    return sign + body


def literal(text):
    return json.dumps(text, ensure_ascii=True).replace("/", "\\/")


def sync_literal(text):
    """The sync service's form: U+007F as it stands."""
    return '"' + "".join(ch if ch == "\x7f" else literal(ch)[1:-1] for ch in text) + '"'


def canonical(value, literal=literal):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return float_text(value)
    if isinstance(value, str):
        return literal(value)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v, literal) for v in value) + "]"
    keys = sorted(value, key=lambda k: k.encode("utf-8"))
    return "{" + ",".join(literal(k) + ":" + canonical(value[k], literal) for k in keys) + "}"


def verify(case):
    payload_hash = hashlib.sha256(canonical(json.loads(case["payload"])).encode("ascii")).hexdigest()
    message = "|".join(
        [
            "api-request",
            case["method"].strip().upper(),
            case["path"].strip(),
            case["transaction_id"].strip(),
            case["device_id"].strip(),
            payload_hash,
            str(case["timestamp"]),
            case["nonce"],
        ]
    )
    key = nacl.signing.VerifyKey(bytes.fromhex(case["public_key"]))
    try:
        key.verify(message.encode("utf-8"), base64.b64decode(case["signature"], validate=True))
        verified = True
    except nacl.exceptions.BadSignatureError:
        verified = False
    return {"hash": payload_hash, "verified": verified}


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        cases = json.load(f)
    result = {
        "canonical": [canonical(json.loads(text)) for text in cases["canonical"]],
        "sync_canonical": [canonical(json.loads(text), sync_literal) for text in cases.get("sync_canonical", [])],
        "proofs": [verify(case) for case in cases["proofs"]],
    }
    print(json.dumps(result))


main()
