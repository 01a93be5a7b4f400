/*
 * Checks the encryption building blocks against published vectors where a fixed answer exists, and
 * by round trips, edge sizes and refusals where sealing draws fresh randomness. The expected
 * values are literals, so a change to a stored layout, a threshold or an error text shows up here
 * as a failure. Results go through small helpers that turn an error, a secret or an opened box
 * into text which can be compared. The tests share no state: each builds its own keys, often from
 * a fixed counting pattern, and can run alone or in any order.
 */
#include "app/key_material/primitives.hpp"

#include <gtest/gtest.h>

#include <sodium.h>

#include <set>

#include "app/key_material/detail/x25519.hpp"
#include "app/key_material/labels.hpp"
#include "app/key_material/testing/test_bytes.hpp"
#include "app/key_material/zstd.hpp"

namespace montaro::key_material {
namespace {

using server::WorkspaceId;
using testing::from_hex;
using testing::secret_of;
using testing::to_hex;

// A success becomes "(ok)", a text that none of the expected errors equals, so a call that wrongly
// succeeds fails the comparison instead of reading an error that is not there.
template <class T>
std::string error_of(const base::Result<T>& result) {
  return result ? std::string("(ok)") : result.error().full_text();
}

// Copies the opened bytes into an ordinary string with its length taken from the range, so zero
// bytes inside would survive.
std::string text_of(const SecretBytes& bytes) {
  return {bytes.bytes().begin(), bytes.bytes().end()};
}

// --- known answers -------------------------------------------------------------------------------

TEST(X25519, MatchesRfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* point;
    const char* result;
  };
  // The scalars are not clamped beforehand, so the expected results come out only if the function
  // clamps them. In the first one the leading byte a5 loses its three low bits and becomes a0, and
  // the closing byte c4 loses its top bit and gains the next one, giving 44.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The point's top bit is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
  };
  for (const Case& c : cases) {
    const Bytes point = from_hex(c.point);
    // The fixed-size span is built from a pointer and does not check the length, so the hex text
    // of the point must have 64 digits. The span borrows from `point`, which has to outlive the
    // call.
    auto out =
        detail::x25519(secret_of(c.scalar), std::span<const std::uint8_t, 32>(point.data(), 32));
    ASSERT_TRUE(out);
    EXPECT_EQ(to_hex(out->bytes()), c.result);
  }
}

TEST(X25519, DiffieHellmanOfRfc7748) {
  const Secret alice =
      secret_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
  const Secret bob = secret_of("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6");
  EXPECT_EQ(to_hex(public_key_of(alice)),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(public_key_of(bob)),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own secret with the other's public key. Scalar multiplication commutes,
  // so both must reach the same point.
  auto shared_a = detail::x25519(alice, public_key_of(bob));
  auto shared_b = detail::x25519(bob, public_key_of(alice));
  ASSERT_TRUE(shared_a && shared_b);
  // Comparing the two sides alone would not notice an error made equally on both, so one of them
  // is also held against the published value.
  EXPECT_EQ(to_hex(shared_a->bytes()),
            "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(to_hex(shared_b->bytes()), to_hex(shared_a->bytes()));
  // Clamping happens at use: the stored bytes stay as they were.
  EXPECT_EQ(to_hex(alice.bytes()),
            "7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
}

// Sealing picks its own nonce and can't be made to repeat a published box, so the known answer is
// checked on the opening side. The box is put together by hand in the stored order: 24 bytes of
// nonce, the ciphertext, then 16 bytes of tag.
TEST(Aead, OpensTheXChaCha20Poly1305TestVector) {
  const Secret key = secret_of("80843d7cfac1582c4b10a3d91a15ca33626c820eb794b6c91c3c1e49eaad21a3");
  const Bytes associated = from_hex("50515253c0c1c2c3c4c5c6c7");
  Bytes box = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
  const Bytes ciphertext = from_hex(
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda"
      "7e"
      "39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565"
      "d3"
      "fff921f9664c97637da9768812f615c68b13b52e");
  const Bytes tag = from_hex("c0875924c1c7987947deafd8780acf49");
  box.insert(box.end(), ciphertext.begin(), ciphertext.end());
  box.insert(box.end(), tag.begin(), tag.end());

  auto plain = aead_open(key, box, associated);
  ASSERT_TRUE(plain) << error_of(plain);
  EXPECT_EQ(text_of(*plain),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
            "future, sunscreen would be it.");

  // Index 30 lies past the 24-byte nonce, so this flips one bit in ciphertext byte 6. The tag
  // covers the ciphertext, and the whole box is refused rather than opened with one wrong letter.
  box[30] ^= 1;
  EXPECT_EQ(error_of(aead_open(key, box, associated)), "wrong key, or changed on the way");
}

TEST(Hmac, MatchesRfc4231) {
  struct Case {
    Bytes key;
    std::string data;
    const char* mac;  // test 5 gives only the first 16 bytes
  };
  const std::string large_key_data =
      "This is a test using a larger than block-size key and a larger than block-size data. The "
      "key needs to be hashed before being used by the HMAC algorithm.";
  // The keys cover both ways HMAC prepares a key. SHA-256 works on blocks of 64 bytes, so keys of
  // 4, 20 and 25 bytes are padded with zeros, while those of 131 bytes are hashed first.
  const Case cases[] = {
      {Bytes(20, 0x0b), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {Bytes{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {Bytes(20, 0xaa), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {Bytes(20, 0x0c), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {Bytes(131, 0xaa), large_key_data,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const Case& c : cases) {
    const std::string mac = to_hex(hmac_sha256(c.key, as_bytes(c.data)));
    // Only as many digits are compared as the case lists: 32 for the truncated vector, 64 for the
    // others.
    EXPECT_EQ(mac.substr(0, std::string_view(c.mac).size()), c.mac) << c.data;
  }
}

// The RFC's outputs are longer than 32 bytes, but the first expand block depends only on the
// extracted key, the info and the counter byte 1, not on the requested length. The start of a
// longer output is therefore a valid answer for a single block.
TEST(Hkdf, MatchesTheFirstBlockOfRfc5869) {
  struct Case {
    Bytes ikm, salt, info;
    const char* okm;  // the first 32 bytes of the RFC's output
  };
  Bytes long_ikm, long_salt, long_info;
  // Builds the RFC's three runs of 80 consecutive bytes: 00 to 4f, 60 to af and b0 to ff. The last
  // value is 0xb0 + 79 = 0xff, so the narrowing cast never wraps.
  for (int i = 0; i < 80; ++i) {
    long_ikm.push_back(static_cast<std::uint8_t>(i));
    long_salt.push_back(static_cast<std::uint8_t>(0x60 + i));
    long_info.push_back(static_cast<std::uint8_t>(0xb0 + i));
  }
  const Case cases[] = {
      {Bytes(22, 0x0b), from_hex("000102030405060708090a0b0c"), from_hex("f0f1f2f3f4f5f6f7f8f9"),
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"},
      {long_ikm, long_salt, long_info,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"},
      {Bytes(22, 0x0b), Bytes{}, Bytes{},
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_hex(hkdf_sha256(c.salt, c.ikm, c.info).bytes()), c.okm);
  }
}

// --- text forms ----------------------------------------------------------------------------------

TEST(Base64url, DecodesStrictly) {
  struct Case {
    const char* text;
    const char* bytes_hex;  // nullptr: refused
  };
  // In "-_8" the characters stand for 62, 63 and 60, which gives the bits 111110 111111 111100:
  // the bytes fb and ff, and two spare zero bits. "AB" leaves the four spare bits 0001 and is
  // refused. Refusing such texts means that two different texts can't decode to the same bytes.
  const Case cases[] = {
      {"", ""},           {"AA", "00"},      {"AAA", "0000"},
      {"AAAA", "000000"}, {"-_8", "fbff"},   {"AA==", nullptr},  // padding
      {"AAA=", nullptr},                                         // padding
      {"+/8", nullptr},                                          // the standard alphabet
      {"A", nullptr},                                            // a single trailing character
      {"AAAAA", nullptr},                                        // the same after a full group
      {"AB", nullptr},                        // bits beyond the byte are not zero
      {"AAB", nullptr},   {"AA A", nullptr},  // white space inside
      {"AA\n", nullptr},  {"A*", nullptr},   {"\xc3\xa9\xc3\xa9", nullptr},
  };
  for (const Case& c : cases) {
    auto decoded = base64url_decode(c.text);
    // A null pointer marks a refusal because the empty string is already taken: it is the expected
    // result of decoding the empty text, which succeeds.
    if (c.bytes_hex == nullptr) {
      EXPECT_EQ(error_of(decoded), "not base64") << c.text;
    } else {
      ASSERT_TRUE(decoded) << c.text;
      EXPECT_EQ(to_hex(*decoded), c.bytes_hex) << c.text;
    }
  }
  EXPECT_EQ(base64url_encode(from_hex("fbff")), "-_8");
  EXPECT_EQ(base64url_encode(Bytes{}), "");
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtTheEnds) {
  EXPECT_EQ(trim_white_space(" \t\r\n abc \n"), "abc");
  // The literals are split after the escapes because a hex escape takes in every hex digit that
  // follows. Joined up, the "a" would become part of the last escape.
  EXPECT_EQ(trim_white_space("\xc2\xa0"
                             "a b"
                             "\xe3\x80\x80"),
            "a b");  // U+00A0, U+3000
  // U+200B, the zero-width space, lacks the Unicode White_Space property despite its name, so it
  // must survive at the front of the text.
  EXPECT_EQ(trim_white_space("\xe2\x80\x8b"
                             "a"),
            "\xe2\x80\x8b"
            "a");  // U+200B is no space
  EXPECT_EQ(trim_white_space("   "), "");
}

TEST(Hex32, IsLowerCaseHighNibbleFirst) {
  // Different nibbles at the two ends tell apart swapped nibbles, reversed bytes and dropped
  // leading zeros: 0x0F must come out last and as "0f", not "f".
  std::array<std::uint8_t, 32> bytes{};
  bytes[0] = 0xAB;
  bytes[31] = 0x0F;
  EXPECT_EQ(hex32(bytes), "ab" + std::string(60, '0') + "0f");
}

TEST(PublicKey, TextFormsAndRefusals) {
  const Secret secret = testing::counting_secret(1);
  const std::string text = public_key_text(secret);
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding.
  EXPECT_EQ(text.size(), 43u);
  // The decoder itself refuses white space, so this passes only because the key parser trims the
  // text first.
  auto parsed = parse_public_key(" \n" + text + "\r\n ");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, public_key_of(secret));

  // One character in the middle is replaced by a sign of the standard alphabet while the length
  // stays at 43, so the refusal can only come from the alphabet.
  std::string standard = text;
  standard[5] = '+';
  std::string slash = text;
  slash[5] = '/';
  // Both encode to well-formed base64url, so they get past the decoder and reach the check of the
  // key's length.
  const Bytes b31(31, 7), b33(33, 7);
  const struct {
    std::string text;
    const char* error;
  } refusals[] = {
      {text + "=", "not base64"},
      {text.substr(0, 42) + "*", "not base64"},
      {standard, "not base64"},
      {slash, "not base64"},
      {base64url_encode(b33), "a key must be 32 bytes"},  // 44 characters
      {base64url_encode(b31), "a key must be 32 bytes"},  // 42 characters
  };
  for (const auto& r : refusals) EXPECT_EQ(error_of(parse_public_key(r.text)), r.error) << r.text;
}

// --- boxes and sealed keys -----------------------------------------------------------------------

TEST(Aead, BoxSizesAtTheEdges) {
  const Secret key = testing::counting_secret(9);
  const Bytes ad = {1, 2, 3};
  // Nothing to encrypt still costs the 24-byte nonce and the 16-byte tag, so 40 bytes is the
  // smallest box that can exist.
  const Bytes empty_box = aead_seal(key, {}, ad);
  ASSERT_EQ(empty_box.size(), 40u);
  auto opened = aead_open(key, empty_box, ad);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->size(), 0u);
  // At 39 bytes there is no room for both nonce and tag, so the size is reported and not a wrong
  // key.
  EXPECT_EQ(error_of(aead_open(key, std::span(empty_box).first(39), ad)), "too short");
  // The associated bytes are not stored in the box but are covered by the tag, so the opener has
  // to supply exactly the same ones.
  EXPECT_EQ(error_of(aead_open(key, empty_box, Bytes{1, 2})), "wrong key, or changed on the way");

  const std::string plain = "a workspace key, or anything else";
  const Bytes box = aead_seal(key, as_bytes(plain), ad);
  EXPECT_EQ(box.size(), plain.size() + 40);
  EXPECT_NE(aead_seal(key, as_bytes(plain), ad), box);  // a fresh nonce each time
  auto back = aead_open(key, box, ad);
  ASSERT_TRUE(back);
  EXPECT_EQ(text_of(*back), plain);
  EXPECT_EQ(error_of(aead_open(testing::counting_secret(10), box, ad)),
            "wrong key, or changed on the way");
}

TEST(SealedKey, SealsToAPublicKeyUnderItsLabel) {
  const Secret recipient = testing::counting_secret(40);
  const Secret payload = testing::counting_secret(100);
  const std::string label = labels::workspace_key_label(WorkspaceId(7), 2);
  auto sealed = seal_to_key(public_key_of(recipient), payload.bytes(), label);
  ASSERT_TRUE(sealed);
  // The 104 bytes are 832 bits, which take 139 characters at 6 bits each.
  EXPECT_EQ(sealed->size(), 139u);  // 32 + 32 + 40 bytes
  auto opened = open_sealed_key(recipient, "\n " + *sealed + " ", label);
  ASSERT_TRUE(opened) << error_of(opened);
  EXPECT_EQ(to_hex(opened->bytes()), to_hex(payload.bytes()));

  // Each label differs from the right one in a single respect: the workspace, the second number or
  // the role. The label is not readable from the sealed text, so a mismatch shows up only as a
  // failed tag.
  for (const std::string& other :
       {labels::workspace_key_label(WorkspaceId(8), 2),
        labels::workspace_key_label(WorkspaceId(7), 3), std::string(labels::user_key)}) {
    EXPECT_EQ(error_of(open_sealed_key(recipient, *sealed, other)),
              "wrong key, or changed on the way");
  }
  EXPECT_EQ(error_of(open_sealed_key(testing::counting_secret(41), *sealed, label)),
            "wrong key, or changed on the way");
}

TEST(SealedKey, RefusalsByLength) {
  const Secret own = testing::counting_secret(3);
  const Bytes point = [] {
    Bytes p(32, 0);
    p[0] = 9;  // the base point: never a low-order point
    return p;
  }();
  // Makes a sealed key with a usable point and `tail` filler bytes after it. A box needs at least
  // 40 bytes, so the shortest acceptable input is 32 + 40 = 72 bytes: a tail of 39 is too short,
  // while one of 40 passes the length check and then fails at the tag.
  const auto with_tail = [&](std::size_t tail) {
    Bytes bytes = point;
    bytes.resize(32 + tail, 0x55);
    return base64url_encode(bytes);
  };
  EXPECT_EQ(error_of(open_sealed_key(own, "", "l")), "too short");
  EXPECT_EQ(error_of(open_sealed_key(own, base64url_encode(Bytes(31, 9)), "l")), "too short");
  EXPECT_EQ(error_of(open_sealed_key(own, with_tail(0), "l")), "too short");
  EXPECT_EQ(error_of(open_sealed_key(own, with_tail(39), "l")), "too short");
  EXPECT_EQ(error_of(open_sealed_key(own, with_tail(40), "l")), "wrong key, or changed on the way");
  EXPECT_EQ(error_of(open_sealed_key(own, "abc=", "l")), "not base64");
  // 72 bytes satisfy the length check, so this refusal comes from the point itself and has its own
  // text, apart from that of a failed tag.
  EXPECT_EQ(error_of(open_sealed_key(own, base64url_encode(Bytes(72, 0)), "l")),
            "not a sealed key");
  PublicKey zero{};
  EXPECT_EQ(error_of(seal_to_key(zero, Bytes{1}, "l")), "that public key can't be used");
}

// --- sealed texts --------------------------------------------------------------------------------

TEST(SealedEpoch, ReadsTheEpochField) {
  // The field takes one optional sign and then decimal digits, leading zeros included, over the
  // full signed 64-bit range. A value one past either end gives no epoch rather than being clamped
  // or wrapped. "e1:5" has an epoch here even without a second colon, although opening the same
  // text fails with "no epoch".
  const struct {
    const char* text;
    std::optional<std::int64_t> epoch;
  } cases[] = {
      {"e1:12:abc", 12},
      {"e1:-3:abc", -3},
      {"e1:+7:abc", 7},
      {"e1:5", 5},
      {"e1:0:x", 0},
      {"e1:007:x", 7},
      {"e1:9223372036854775807:x", INT64_MAX},
      {"e1:-9223372036854775808:x", INT64_MIN},
      {"e1:9223372036854775808:x", std::nullopt},
      {"e1:-9223372036854775809:x", std::nullopt},
      {"e1::abc", std::nullopt},
      {"e1:x:abc", std::nullopt},
      {"e1:+:abc", std::nullopt},
      {"e1:-:abc", std::nullopt},
      {"e1:+-3:abc", std::nullopt},
      {"e1: 3:abc", std::nullopt},
      {"E1:5:abc", std::nullopt},
      {"e1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sealed_epoch(c.text), c.epoch) << c.text;
}

TEST(SealedText, SealsAndOpens) {
  const Secret key = testing::counting_secret(20);
  const std::string ad = labels::document_label(WorkspaceId(4), "note:1", "library");
  for (std::string_view plain : {"", "hello",
                                 "gr\xc3\xbc\xc3\x9f"
                                 "e"}) {
    // A negative epoch is written with its sign and must come back through `sealed_epoch`
    // unchanged.
    const std::string sealed = seal_text(key, -2, plain, as_bytes(ad));
    EXPECT_TRUE(sealed.starts_with("e1:-2:")) << sealed;
    EXPECT_EQ(sealed_epoch(sealed), -2);
    auto opened = open_sealed_text(key, sealed, as_bytes(ad));
    ASSERT_TRUE(opened) << error_of(opened);
    EXPECT_EQ(*opened, plain);
    // The payload is trimmed before decoding.
    auto spaced = open_sealed_text(key, sealed + " \n", as_bytes(ad));
    EXPECT_TRUE(spaced);
  }
  const std::string sealed = seal_text(key, 1, "x", as_bytes(ad));
  EXPECT_EQ(error_of(open_sealed_text(key, sealed, as_bytes(std::string_view("other")))),
            "wrong key, or changed on the way");
}

TEST(SealedText, Refusals) {
  const Secret key = testing::counting_secret(20);
  const Bytes ad;
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"e1:5", "no epoch"},
      {"e2:5:abc", "not sealed"},
      {"", "not sealed"},
      {"e1:5:ab=c", "not base64"},
      {"e1:5:" + base64url_encode(Bytes(39, 1)), "too short"},
      {"e1:5:" + base64url_encode(Bytes(40, 1)), "wrong key, or changed on the way"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_of(open_sealed_text(key, c.text, ad)), c.error) << c.text;

  // The epoch field is not examined when opening.
  const std::string sealed = seal_text(key, 3, "abc", ad);
  // The sealed text starts with "e1:3:", so cutting four characters leaves the colon and the
  // payload, and the result reads "e1:x:" plus the same payload. Whoever needs the epoch has to
  // ask `sealed_epoch`, because a successful opening says nothing about that field.
  EXPECT_TRUE(open_sealed_text(key, "e1:x" + sealed.substr(4), ad));

  // Sealed directly as bytes, so the box opens properly and only the later UTF-8 check can refuse
  // it. The position counts from zero: 'a' is byte 0, and 0xff, which never occurs in UTF-8, is
  // byte 1.
  const std::string bad_utf8 = "e1:1:" + base64url_encode(aead_seal(key, Bytes{'a', 0xff}, ad));
  EXPECT_EQ(error_of(open_sealed_text(key, bad_utf8, ad)), "invalid utf-8 at byte 1");
}

// The plaintext inside a sealed text's box.
std::string inner_of(const Secret& key, const std::string& sealed) {
  // The search starts behind the three characters of "e1:" and so finds the colon that ends the
  // epoch. In "e1:1:abc" it is at index 4 and the payload starts at 5. Neither result is checked
  // before use, so this is only for texts known to be well formed and sealed with empty associated
  // data.
  auto box = base64url_decode(sealed.substr(sealed.find(':', 3) + 1));
  auto plain = aead_open(key, *box, {});
  return text_of(*plain);
}

TEST(SealedText, CompressesFromTheThreshold) {
  const Secret key = testing::counting_secret(30);
  const std::string at(k_compress_from, 'a');
  const std::string below(k_compress_from - 1, 'a');
  // Pins the number itself. The other checks are written in terms of the constant and would follow
  // along if it changed.
  ASSERT_EQ(at.size(), 3'145'629u);

  const std::string sealed_at = seal_text(key, 1, at, {});
  const std::string inner = inner_of(key, sealed_at);
  ASSERT_TRUE(inner.starts_with("z1:"));
  // A zstd frame starts with the number 0xFD2FB528 in little-endian order, directly after the
  // three characters of the mark.
  EXPECT_EQ(inner.substr(3, 4), "\x28\xb5\x2f\xfd");  // the frame magic
  // Base64 makes data a third longer, so an uncompressed sealed text would be larger than its
  // plaintext. One repeated letter packs down to far below a hundredth.
  EXPECT_LT(sealed_at.size(), at.size() / 100);
  EXPECT_EQ(*open_sealed_text(key, sealed_at, {}), at);

  // One byte under the threshold the box must hold the plaintext as it is, without a mark.
  const std::string sealed_below = seal_text(key, 1, below, {});
  EXPECT_EQ(inner_of(key, sealed_below), below);
  EXPECT_EQ(*open_sealed_text(key, sealed_below, {}), below);
}

// A sealed text whose box holds "z1:" and a frame of `size` bytes of "a".
std::string packed_text(const Secret& key, std::size_t size) {
  std::string inner = "z1:";
  // The compressor appends, so the mark already in `inner` stays in front of the frame. The check
  // is an EXPECT because GoogleTest's ASSERT macros return without a value and can't be used in a
  // function that returns a string.
  EXPECT_TRUE(key_material::zstd_compress_append(std::string(size, 'a'), 1, inner));
  return "e1:1:" + base64url_encode(aead_seal(key, as_bytes(inner), {}));
}

TEST(SealedText, UnpacksUpToTheLimit) {
  const Secret key = testing::counting_secret(31);
  // The limit is inclusive: 64 × 1024 × 1024 = 67,108,864 bytes still open and one more is
  // refused. It applies to the unpacked size, since a run of one letter this long makes only a
  // small sealed text.
  auto at_limit = open_sealed_text(key, packed_text(key, k_unpack_limit), {});
  ASSERT_TRUE(at_limit) << error_of(at_limit);
  EXPECT_EQ(at_limit->size(), 67'108'864u);
  EXPECT_EQ(error_of(open_sealed_text(key, packed_text(key, k_unpack_limit + 1), {})),
            "a compressed record is too large");
}

TEST(SealedText, DamagedPackedPayloadFails) {
  const Secret key = testing::counting_secret(32);
  // The tag is valid and the mark is present, but "hello" is no frame. Only the failure is
  // required here, not a particular text.
  const std::string not_a_frame =
      "e1:1:" + base64url_encode(aead_seal(key, as_bytes("z1:hello"), {}));
  EXPECT_NE(error_of(open_sealed_text(key, not_a_frame, {})), "(ok)");
  std::string inner = "z1:";
  ASSERT_TRUE(key_material::zstd_compress_append(std::string(1000, 'q'), 3, inner));
  // Cutting the last four bytes before sealing leaves the start of the frame intact and the tag
  // valid, so the decompressor begins its work and then runs out of input.
  inner.resize(inner.size() - 4);
  const std::string cut = "e1:1:" + base64url_encode(aead_seal(key, as_bytes(inner), {}));
  EXPECT_EQ(error_of(open_sealed_text(key, cut, {})), "the compressed record ends early");
}

TEST(SealedText, APlaintextStartingWithThePackedMarkReadsBackAsItself) {
  const Secret key = testing::counting_secret(33);
  // Stored as it is, "z1:hello" would be taken for a packed payload when opened. It is therefore
  // packed despite its size: the box holds "z1:" and a frame, and opening unpacks that once to
  // "z1:hello". "z1:z1:" shows that the result is not unpacked a second time.
  for (std::string_view plain : {"z1:", "z1:hello", "z1:z1:", "z1:\xc3\xa9"}) {
    const std::string sealed = seal_text(key, 4, plain, {});
    EXPECT_TRUE(inner_of(key, sealed).starts_with("z1:"));
    auto opened = open_sealed_text(key, sealed, {});
    ASSERT_TRUE(opened) << plain << ": " << error_of(opened);
    EXPECT_EQ(*opened, plain);
  }
  // "z1" without the colon is ordinary text.
  EXPECT_EQ(inner_of(key, seal_text(key, 4, "z1 hello", {})), "z1 hello");
}

// --- proofs --------------------------------------------------------------------------------------

TEST(Proofs, InviteProofComparesTheTextTrimmedAndLowerCased) {
  const Secret secret = testing::counting_secret(50);
  const std::string proof = invite_proof(secret, 12, "ann@example.com", 1700000000);
  EXPECT_EQ(proof.size(), 64u);
  EXPECT_EQ(invite_proof(secret, 12, "  Ann@Example.COM \n", 1700000000), proof);
  // Lower-casing has to reach beyond ASCII: U+00C4 and U+00E4 are the two cases of one letter and
  // must give the same proof.
  EXPECT_EQ(invite_proof(secret, 12,
                         "\xc3\x84"
                         "nn@x",
                         1),
            invite_proof(secret, 12,
                         "\xc3\xa4"
                         "nn@x",
                         1));
  // Changing either number by one, or the secret, must change the proof, so it can't be carried
  // over to other values.
  EXPECT_NE(invite_proof(secret, 13, "ann@example.com", 1700000000), proof);
  EXPECT_NE(invite_proof(secret, 12, "ann@example.com", 1700000001), proof);
  EXPECT_NE(invite_proof(testing::counting_secret(51), 12, "ann@example.com", 1700000000), proof);
}

TEST(Proofs, JoinProofIsAnHmacOfItsLabelAndValues) {
  const std::string key = "invite secret text";
  const std::string proof = join_proof(as_bytes(key), 5, -9, "PUBKEY");
  // The exact layout of the message: the label, both numbers in decimal and the text, joined by
  // line feeds with none at the end.
  const std::string message = std::string(labels::join_proof) + "\n5\n-9\nPUBKEY";
  EXPECT_EQ(proof, hex32(hmac_sha256(as_bytes(key), as_bytes(message))));
  EXPECT_NE(join_proof(as_bytes(key), 5, -9, " PUBKEY"), proof);  // the text as is
  // An empty key and one longer than the 64-byte hash block must both be accepted; only the length
  // of the proof is checked.
  EXPECT_EQ(join_proof({}, 0, 0, "").size(), 64u);
  EXPECT_EQ(join_proof(std::vector<std::uint8_t>(200, 1), 0, 0, "").size(), 64u);
}

// --- signatures ----------------------------------------------------------------------------------

TEST(Signature, ChecksOnlyWithTheSignersPublicKeyLabelAndMessage) {
  const Secret secret = testing::counting_secret(7);
  const PublicKey key = public_key_of(secret);
  const std::string message = "42\n7\nabcdef";
  const std::string signature = sign_with_key(secret, "label", as_bytes(message));
  EXPECT_TRUE(signed_with_key(key, "label", as_bytes(message), signature));
  // Signing mixes in fresh randomness, so the same input gives a different signature each time and
  // both are valid. Signatures must be checked, never compared for equality.
  EXPECT_NE(sign_with_key(secret, "label", as_bytes(message)), signature) << "a hedged nonce";
  EXPECT_TRUE(signed_with_key(key, "label", as_bytes(message),
                              sign_with_key(secret, "label", as_bytes(message))));

  EXPECT_FALSE(signed_with_key(key, "label!", as_bytes(message), signature));
  EXPECT_FALSE(signed_with_key(key, "label", as_bytes(message + "0"), signature));
  // Where the label ends is part of what is signed.
  EXPECT_FALSE(signed_with_key(key, "labe", as_bytes("l" + message), signature));
  EXPECT_FALSE(signed_with_key(public_key_of(testing::counting_secret(8)), "label",
                               as_bytes(message), signature));
  // A signature of another key, however valid, does not stand for this one.
  EXPECT_FALSE(signed_with_key(key, "label", as_bytes(message),
                               sign_with_key(testing::counting_secret(8), "label", as_bytes(message))));

  auto bytes = *base64url_decode(signature);
  ASSERT_EQ(bytes.size(), 96u);
  // The first and last byte of each 32-byte part: the signing point at 0 to 31, R at 32 to 63 and
  // s at 64 to 95.
  for (std::size_t at : {0u, 31u, 32u, 63u, 64u, 95u}) {
    auto changed = bytes;
    changed[at] ^= 0x01;
    EXPECT_FALSE(signed_with_key(key, "label", as_bytes(message), base64url_encode(changed))) << at;
  }
  // The other sign of the signing point maps to the same key, but the signature is not its.
  auto negated = bytes;
  // The top bit of byte 31 holds the sign of the point's x coordinate. The X25519 form depends on
  // y alone, so comparing keys can't tell the two points apart; the signature check does, because
  // Ed25519 hashes the signing point along with the message.
  negated[31] ^= 0x80;
  EXPECT_FALSE(signed_with_key(key, "label", as_bytes(message), base64url_encode(negated)));
  // The 96 bytes make exactly 128 characters, so cutting or adding four keeps the base64 valid and
  // gives 93 or 99 bytes. Those two are wrong in length, not in encoding.
  for (const std::string& bad : {std::string(), std::string("not base64!"), signature.substr(4),
                                 signature + "AAAA"}) {
    EXPECT_FALSE(signed_with_key(key, "label", as_bytes(message), bad)) << bad;
  }
}

TEST(Signature, TheSignatureIsPlainEd25519UnderTheKeysEdwardsForm) {
  const Secret secret = Secret::random();
  const std::string signature = sign_with_key(secret, labels::endpoint, as_bytes("m"));
  auto bytes = *base64url_decode(signature);
  // The zero byte is added as a string of length one because a "\0" literal would be read as empty
  // and the separator would be lost.
  std::string text = std::string(labels::endpoint) + std::string(1, '\0') + "m";
  // libsodium's own verifier gets R and s from offset 32 and the signing point from offset 0 as
  // the public key. It returns 0 for a valid signature.
  EXPECT_EQ(crypto_sign_ed25519_verify_detached(bytes.data() + 32,
                                                reinterpret_cast<const unsigned char*>(text.data()),
                                                text.size(), bytes.data()),
            0);
  PublicKey montgomery{};
  // Converting the signing point to its X25519 form must give the signer's public key. This ties
  // the signature to that key, since the point travels inside the signature.
  ASSERT_EQ(crypto_sign_ed25519_pk_to_curve25519(montgomery.data(), bytes.data()), 0);
  EXPECT_EQ(montgomery, public_key_of(secret));
}

TEST(Labels, EachRoleHasItsOwnText) {
  const std::string_view all[] = {
      labels::user_key,          labels::workspace_key, labels::workspace_name,
      labels::document,          labels::blind_name,    labels::invite_proof_salt,
      labels::invite_proof_info, labels::join_proof,    labels::recovery_salt,
      labels::recovery_info,     labels::recovery,      labels::user_docs_info,
      labels::user_document,     labels::key_test,      labels::endpoint,
  };
  // A set drops duplicates, so its size falls below that of the list as soon as two roles share a
  // text. Shared texts would let a value made for one role stand for another. A new label has to
  // be added to the list to be covered.
  EXPECT_EQ(std::set<std::string_view>(std::begin(all), std::end(all)).size(), std::size(all));
  // These two salts are equal, so only one of them is in the list above. The two derivations are
  // kept apart by their info labels, which are both listed.
  EXPECT_EQ(labels::user_docs_salt, labels::invite_proof_salt);
  EXPECT_EQ(labels::workspace_key_label(WorkspaceId(-4), 2),
            std::string(labels::workspace_key) + "\n-4\n2");
  // An empty last part still leaves its line feed, so the number of fields stays the same.
  EXPECT_EQ(labels::document_label(WorkspaceId(1), "a:b", ""),
            std::string(labels::document) + "\n1\na:b\n");
}

}  // namespace
}  // namespace montaro::key_material
