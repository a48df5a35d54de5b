"""Independent checks of the sync cryptography with PyNaCl and Python's own
hmac, hashlib and HKDF written from RFC 5869.

Reads a JSON list of cases (bytes as hex) and prints a JSON list of answers,
one per case."""
import base64
import hashlib
import hmac
import json
import sys

import nacl.bindings as b
import nacl.exceptions
import nacl.public
import nacl.signing


def hx(data):
    return bytes.fromhex(data)


def hkdf(ikm, info, length=32):
    prk = hmac.new(b"\0" * 32, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def verify(public, message, signature):
    try:
        nacl.signing.VerifyKey(public).verify(message, signature)
        return True
    except (nacl.exceptions.BadSignatureError, ValueError, nacl.exceptions.CryptoError):
        return False


def answer(case):
    op = case["op"]
    if op == "xchacha_encrypt":
        ct = b.crypto_aead_xchacha20poly1305_ietf_encrypt(hx(case["plaintext"]), hx(case["ad"]),
                                                          hx(case["nonce"]), hx(case["key"]))
        return (hx(case["nonce"]) + ct).hex()
    if op == "xchacha_decrypt":
        sealed = hx(case["sealed"])
        try:
            return b.crypto_aead_xchacha20poly1305_ietf_decrypt(sealed[24:], hx(case["ad"]), sealed[:24],
                                                                hx(case["key"])).hex()
        except nacl.exceptions.CryptoError:
            return None
    if op == "seal":
        return b.crypto_box_seal(hx(case["message"]), hx(case["public"])).hex()
    if op == "seal_open":
        secret = hx(case["secret"])
        try:
            return b.crypto_box_seal_open(hx(case["sealed"]), b.crypto_scalarmult_base(secret), secret).hex()
        except nacl.exceptions.CryptoError:
            return None
    if op == "keypair":
        secret = nacl.public.PrivateKey.generate()
        return {"secret": bytes(secret).hex(), "public": bytes(secret.public_key).hex()}
    if op == "verify":
        return verify(hx(case["public"]), hx(case["message"]), hx(case["signature"]))
    if op == "hmac":
        return hmac.new(hx(case["key"]), hx(case["message"]), hashlib.sha256).hexdigest()
    if op == "sha256":
        return hashlib.sha256(hx(case["message"])).hexdigest()
    if op == "recovery":
        # Derives the recovery keys independently, then checks and opens the
        # recovery fields made by the engine.
        key = hx(case["key"])
        box_secret = hashlib.sha512(hkdf(key, b"tavrin-sync/recovery-box/v1")).digest()[:32]
        box_public = b.crypto_scalarmult_base(box_secret)
        signing = nacl.signing.SigningKey(hkdf(key, b"tavrin-sync/recovery-sign/v1"))
        fields = case["fields"]
        envelope = base64.b64decode(fields["recovery_envelope"], validate=True)
        try:
            opened = b.crypto_box_seal_open(envelope, box_public, box_secret).hex()
        except nacl.exceptions.CryptoError:
            opened = None
        return {
            "box_public_key": box_public.hex(),
            "signing_public_key": bytes(signing.verify_key).hex(),
            "fields_box_public_key": base64.b64decode(fields["recovery_box_public_key"]).hex(),
            "fields_signing_public_key": base64.b64decode(fields["recovery_signing_public_key"]).hex(),
            "signature_verifies": verify(bytes(signing.verify_key),
                                         b"tavrin-sync/recovery-envelope/v1" + envelope,
                                         base64.b64decode(fields["recovery_envelope_signature"])),
            "envelope_size": len(envelope),
            "opened": opened,
        }
    raise ValueError("unknown op " + op)


with open(sys.argv[1]) as f:
    cases = json.load(f)
print(json.dumps([answer(c) for c in cases]))
