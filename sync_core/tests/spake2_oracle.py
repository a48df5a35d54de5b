"""The pairing exchange with python-spake2 (Ed25519 group, two-sided form),
playing the side each case names against a message of ours.

Reads a JSON list of {"side", "code", "other"} (messages as hex) and prints a
JSON list of {"message", "key"} or {"error"}."""
import json
import sys

from spake2 import SPAKE2_A, SPAKE2_B

OFFER = b"tavrin-sync/pair/offer/v2"
ANSWER = b"tavrin-sync/pair/answer/v2"


def answer(case):
    side = SPAKE2_A if case["side"] == "A" else SPAKE2_B
    exchange = side(case["code"].encode("ascii"), idA=OFFER, idB=ANSWER)
    message = exchange.start()
    try:
        key = exchange.finish(bytes.fromhex(case["other"]))
    except Exception as e:  # noqa: BLE001 - the kind of refusal is reported
        return {"message": message.hex(), "error": type(e).__name__}
    return {"message": message.hex(), "key": key.hex()}


with open(sys.argv[1]) as f:
    cases = json.load(f)
print(json.dumps([answer(c) for c in cases]))
