#!/usr/bin/env python3
"""Recomputes the key fixture's proofs and derived keys with Python's standard library and opens
its sealed texts with libsodium through ctypes, independently of the C++ code that made them."""

import base64
import ctypes
import hashlib
import hmac
import json
import subprocess
import sys

# The fixed texts of the formats, written out again here on purpose.
USER_KEY = b"montaro/user-key/v1"
WS_KEY = b"montaro/ws-key/v1"
WS_NAME = b"montaro/ws-name/v1"
DOCUMENT = b"montaro/doc/v1"
BLIND = b"montaro/blinded/v1"
INVITE_SALT = b"montaro"
INVITE_INFO = b"montaro/invites/v1"
JOIN = b"montaro/join/v1"
RECOVERY_SALT = b"montaro-recovery"
RECOVERY_INFO = b"recovery-key-v1"
RECOVERY = b"montaro/recovery/v1"
UNPACK_LIMIT = 67108864

sodium = ctypes.CDLL("libsodium.so.23")
assert sodium.sodium_init() >= 0
zstd = ctypes.CDLL("libzstd.so.1")
zstd.ZSTD_decompress.restype = ctypes.c_size_t
zstd.ZSTD_decompress.argtypes = [ctypes.c_char_p, ctypes.c_size_t, ctypes.c_char_p, ctypes.c_size_t]
zstd.ZSTD_isError.argtypes = [ctypes.c_size_t]
zstd.ZSTD_getFrameContentSize.restype = ctypes.c_ulonglong
zstd.ZSTD_getFrameContentSize.argtypes = [ctypes.c_char_p, ctypes.c_size_t]

failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def b64url(text):
    text = text.strip()
    assert "=" not in text
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf(salt, ikm, info):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    return hmac.new(prk, info + b"\x01", hashlib.sha256).digest()


def x25519(secret, point):
    out = ctypes.create_string_buffer(32)
    assert sodium.crypto_scalarmult_curve25519(out, secret, point) == 0
    return out.raw


def public_key(secret):
    out = ctypes.create_string_buffer(32)
    assert sodium.crypto_scalarmult_curve25519_base(out, secret) == 0
    return out.raw


def aead_open(key, box, ad):
    nonce, body = box[:24], box[24:]
    out = ctypes.create_string_buffer(max(len(body) - 16, 1))
    out_len = ctypes.c_ulonglong(0)
    rc = sodium.crypto_aead_xchacha20poly1305_ietf_decrypt(
        out, ctypes.byref(out_len), None, body, ctypes.c_ulonglong(len(body)), ad,
        ctypes.c_ulonglong(len(ad)), nonce, key)
    if rc != 0:
        raise ValueError("wrong key, or changed on the way")
    return out.raw[: out_len.value]


def unpack(frame):
    size = zstd.ZSTD_getFrameContentSize(frame, len(frame))
    assert size <= UNPACK_LIMIT
    out = ctypes.create_string_buffer(max(size, 1))
    n = zstd.ZSTD_decompress(out, size, frame, len(frame))
    assert not zstd.ZSTD_isError(n)
    return out.raw[:n]


def open_sealed_text(key, text, ad):
    assert text.startswith("e1:")
    epoch, payload = text[3:].split(":", 1)
    plain = aead_open(key, b64url(payload), ad)
    if plain.startswith(b"z1:"):
        plain = unpack(plain[3:])
    return int(epoch), plain.decode("utf-8")


def hex32(data):
    return data.hex()


def main():
    fixture = json.loads(subprocess.run([sys.argv[1]], check=True, capture_output=True).stdout)

    pk = fixture["public_key"]
    check("public key text", b64url(pk["text"]), public_key(bytes.fromhex(pk["secret"])))
    check("public key text length", len(pk["text"]), 43)

    h = fixture["hkdf"]
    check("hkdf", hkdf(h["salt"].encode(), h["ikm"].encode(), h["info"].encode()).hex(), h["out"])

    ip = fixture["invite_proof"]
    key = hkdf(INVITE_SALT, bytes.fromhex(ip["secret"]), INVITE_INFO)
    message = f'{ip["a"]}\n{ip["text"].strip().lower()}\n{ip["b"]}'.encode()
    check("invite proof", hex32(hmac.new(key, message, hashlib.sha256).digest()), ip["proof"])

    jp = fixture["join_proof"]
    message = JOIN + f'\n{jp["a"]}\n{jp["b"]}\n{jp["text"]}'.encode()
    check("join proof", hmac.new(jp["key"].encode(), message, hashlib.sha256).hexdigest(), jp["proof"])

    sk = fixture["sealed_key"]
    own = bytes.fromhex(sk["recipient_secret"])
    raw = b64url(sk["text"])
    check("sealed key length", len(raw), 104)
    ephemeral, box = raw[:32], raw[32:]
    label = WS_KEY + f'\n{sk["workspace"]}\n{sk["epoch"]}'.encode()
    copy_key = hkdf(ephemeral + public_key(own), x25519(own, ephemeral), label)
    check("sealed key", aead_open(copy_key, box, label).hex(), sk["data"])

    bn = fixture["blind_name"]
    message = BLIND + f'|{bn["label"]}|{bn["workspace"]}|{bn["value"]}'.encode()
    check("blind name", hmac.new(bytes.fromhex(bn["key"]), message, hashlib.sha256).hexdigest(),
          bn["name"])

    wn = fixture["ws_name"]
    _, name = open_sealed_text(bytes.fromhex(wn["key"]), wn["text"],
                               WS_NAME + f'\n{wn["workspace"]}'.encode())
    check("workspace name", name, wn["plain"])

    for entry in fixture["sealed_texts"]:
        ad = DOCUMENT + f'\n{entry["workspace"]}\n{entry["doc_id"]}\n{entry["scope"]}'.encode()
        epoch, plain = open_sealed_text(bytes.fromhex(entry["key"]), entry["text"], ad)
        check(f'sealed text {entry["doc_id"]} epoch', epoch, entry["epoch"])
        check(f'sealed text {entry["doc_id"]}', plain, entry["plain"])

    rc = fixture["recovery"]
    recovery = base64.b32decode(rc["key_text"].replace("-", ""))
    check("recovery key length", len(recovery), 20)
    wrapping = hkdf(RECOVERY_SALT, recovery, RECOVERY_INFO)
    check("recovery backup", aead_open(wrapping, b64url(rc["backup"]), RECOVERY).hex(),
          rc["user_secret"])

    for failure in failures:
        print("MISMATCH", failure)
    if failures:
        sys.exit(1)
    print("all values agree")


if __name__ == "__main__":
    main()
