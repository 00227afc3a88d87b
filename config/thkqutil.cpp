// Configuration-value cipher over the crypto kit. See thkqutil.h: the
// scheme only obfuscates; file permissions protect the values.
#include "config/thkqutil.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "common/cleansing.h"
#include "common/ownership.h"
#include "platform/cryptokit/cryptokit.h"

#ifndef THKQ_CFG_KEY_A
#error "THKQ_CFG_KEY_A, THKQ_CFG_SEED_B and THKQ_CFG_FILL come from the build (cmake/thkq.cmake)"
#endif

namespace {

constexpr int kBlock = 30;        // key block A, seed B, seed file prefix
constexpr int kCipherMax = 2048;  // cipher texts are made in and read from this much
const char kSeedFile[] = "thkqseed.txt";

// Null-terminated list of the methods the kit may draw on, shared by the digests and both cipher
// directions. An algorithm added to this file needs its method listed here too.
const B_ALGORITHM_METHOD *const MY_ALG_CBC_Chooser[] = {AM_SHA, AM_MD5, AM_DES_EDE3_CBC_ENCRYPT,
                                                        AM_DES_EDE3_CBC_DECRYPT, nullptr};

// A character that is not a hex digit counts as 0 and raises no error.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// Builds a block from its build-time hex text in the caller's storage.
void Assemble(const char *hex, unsigned char *out, int n) {
  // Reads exactly 2 * n characters without looking for the terminator, so the text must be long
  // enough; "3F" gives the byte 63.
  for (int i = 0; i < n; ++i) {
    out[i] = static_cast<unsigned char>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
}

// Seed S: the first 30 bytes of the seed file, padded with the fill byte;
// block B when there is no such file.
void ReadSeed(unsigned char seed[kBlock]) {
  // sizeof includes the terminator, so 30 bytes of hex make 61. The check is at build time because
  // Assemble doesn't test the length.
  static_assert(sizeof(THKQ_CFG_KEY_A) == 2 * kBlock + 1 && sizeof(THKQ_CFG_SEED_B) == 2 * kBlock + 1 &&
                    sizeof(THKQ_CFG_FILL) == 3,
                "key block A and seed B are 30 bytes, the fill byte one (hex)");
  // Opened afresh for each key derivation, so changing the seed file changes the key, and values
  // made with the earlier seed no longer decipher.
  FILE *f = std::fopen(kSeedFile, "rb");
  if (!f) {
    Assemble(THKQ_CFG_SEED_B, seed, kBlock);
    return;
  }
  // A file of 10 bytes is followed by 20 fill bytes. An empty file yields 30 fill bytes, not seed
  // B.
  size_t got = std::fread(seed, 1, kBlock, f);
  std::fclose(f);
  unsigned char fill;
  Assemble(THKQ_CFG_FILL, &fill, 1);
  std::memset(seed + got, fill, kBlock - got);
}

// K = SHA-1(A) || SHA-1(S), or for the older form SHA-1(A) || MD5(S) || 0000.
int DeriveKey(unsigned char k[40], bool older) {
  // MD5 fills just k[20] to k[35] in the older form, so the last four zeros come from here. The
  // cipher reads the first 32 bytes: the key is SHA-1(A) plus the first 4 bytes of the seed
  // digest, and the IV is the digest's bytes 4 to 11.
  std::memset(k, 0, 40);
  WipedBytes<kBlock> a, s;
  Assemble(THKQ_CFG_KEY_A, a.bytes, kBlock);
  ReadSeed(s.bytes);
  int status = digest_function(a.bytes, kBlock, k, 1);
  if (status == 0) status = older ? digest_function_72(s.bytes, kBlock, k + 20, 2) : digest_function(s.bytes, kBlock, k + 20, 1);
  return status;
}

int DigestInto(const unsigned char *bytes, int length, unsigned char *out, int type, bool md5Allowed) {
  // MD5 is open to callers of digest_function_72 alone; other types give -1 before any kit object
  // exists.
  if (type != 1 && !(md5Allowed && type == 2)) return -1;
  unsigned int want = type == 1 ? 20 : 16;
  B_ALGORITHM_OBJ obj = nullptr;
  // Each step runs only if the previous ones succeeded, so all paths meet at the one destroy call
  // and the first error is the status returned.
  int status = B_CreateAlgorithmObject(&obj);
  if (status == 0) status = B_SetAlgorithmInfo(obj, type == 1 ? AI_SHA1 : AI_MD5, nullptr);
  if (status == 0) status = B_DigestInit(obj, nullptr, MY_ALG_CBC_Chooser, nullptr);
  if (status == 0) status = B_DigestUpdate(obj, bytes, static_cast<unsigned int>(length), nullptr);
  unsigned int got = 0;
  if (status == 0) status = B_DigestFinal(obj, out, &got, want, nullptr);
  B_DestroyAlgorithmObject(&obj);
  if (status == 0 && got != want) status = -1;
  return status;
}

int TripleDes(const unsigned char *keyAndIv, const unsigned char *input, int length, unsigned char *output,
              int *outLength, bool encrypt) {
  // A null input is accepted with length 0. Padding still applies then, so enciphering nothing
  // should give one 8-byte block.
  if (!keyAndIv || !output || !outLength || length < 0 || (!input && length)) return -1;
  B_KEY_OBJ key = nullptr;
  B_ALGORITHM_OBJ obj = nullptr;
  int status = B_CreateKeyObject(&key);
  // The 32 bytes are split here: 0 to 23 are the key, 24 to 31 the IV.
  if (status == 0) status = B_SetKeyInfo(key, KI_24Byte, const_cast<unsigned char *>(keyAndIv));
  if (status == 0) status = B_CreateAlgorithmObject(&obj);
  if (status == 0) status = B_SetAlgorithmInfo(obj, AI_DES_EDE3_CBCPadIV8, const_cast<unsigned char *>(keyAndIv + 24));
  if (status == 0) {
    status = encrypt ? B_EncryptInit(obj, key, MY_ALG_CBC_Chooser, nullptr)
                     : B_DecryptInit(obj, key, MY_ALG_CBC_Chooser, nullptr);
  }
  unsigned int first = 0, second = 0;
  if (status == 0) {
    // The kit is told that output has 2048 bytes whatever the input length, so callers must supply
    // a buffer of that size.
    status = encrypt ? B_EncryptUpdate(obj, output, &first, kCipherMax, input, static_cast<unsigned int>(length),
                                       nullptr, nullptr)
                     : B_DecryptUpdate(obj, output, &first, kCipherMax, input, static_cast<unsigned int>(length),
                                       nullptr, nullptr);
  }
  if (status == 0) {
    // The final step writes behind what the update produced, with the room reduced to match. It
    // adds the padding when enciphering and checks it when deciphering, which is where a wrong key
    // usually shows.
    status = encrypt ? B_EncryptFinal(obj, output + first, &second, kCipherMax - first, nullptr, nullptr)
                     : B_DecryptFinal(obj, output + first, &second, kCipherMax - first, nullptr, nullptr);
  }
  if (status == 0) *outLength = static_cast<int>(first + second);
  B_DestroyAlgorithmObject(&obj);
  B_DestroyKeyObject(&key);
  return status;
}

// Printable text without NUL (tab allowed): what a password looks like.
bool PrintableText(const unsigned char *p, int n) {
  // Bytes from 0x80 up fail as well, and so do line breaks; an empty result passes.
  for (int i = 0; i < n; ++i) {
    if ((p[i] < 0x20 || p[i] > 0x7E) && p[i] != '\t') return false;
  }
  return true;
}

// A character's position is its 6-bit value. The '=' at position 64 lets the decoder look up
// padding like any other character.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";

int Decrypt(const char *text, int textLen, unsigned char *out, int *outSize, bool older) {
  if (!text || !out || !outSize || textLen < 0) return -1;
  // Measures the room by the decoded cipher text, before padding is known. An 8-character password
  // becomes 16 cipher bytes and 24 characters, so *outSize must be at least 18.
  if (textLen / 4 * 3 > *outSize || textLen / 4 * 3 > kCipherMax) {
    std::fputs("Input buffer is too big.\n", stderr);
    return -1;
  }
  thkq::SecureBytes decoded;
  try {
    decoded.assign(static_cast<std::size_t>(textLen / 4 * 3 + 10), 0);
  } catch (...) {
    std::fputs("Out of Memory.\n", stderr);
    return -1;
  }
  ITEM cipher = {decoded.data(), static_cast<unsigned int>(decoded.size())};
  ITEM in = {reinterpret_cast<unsigned char *>(const_cast<char *>(text)), static_cast<unsigned int>(textLen)};
  // On input cipher.len is the room, on return the number of bytes decoded: 24 characters ending
  // in "==" have 28 bytes of room and give 16.
  if (crypto_DecodeBase64(&cipher, in) != 0) {
    std::fputs("Base64 operation failed.\n", stderr);
    return -1;
  }
  WipedBytes<40> k;
  int status = DeriveKey(k.bytes, older);
  // A kit status is passed on unchanged here, whereas the other failures give -1.
  if (status) return status;
  WipedBytes<kCipherMax> plain;
  int plainLen = 0;
  status = tripleDES_Decrypt(k.bytes, cipher.data, static_cast<int>(cipher.len), plain.bytes, &plainLen);
  // Runs before the status is examined, so the key is cleared after success and failure alike.
  // OPENSSL_cleanse is used because a plain memset of a buffer not read again may be optimized
  // away.
  OPENSSL_cleanse(k.bytes, sizeof k.bytes);
  // The older form's padding check passes by chance on about one value in
  // 256 of the newer kind; only printable text is taken as its result.
  if (status == 0 && older && !PrintableText(plain.bytes, plainLen)) status = -1;
  if (status == 0 && plainLen > *outSize) status = -1;
  if (status != 0) {
    // A miss with the older key is an expected outcome, since the value may be of the newer kind,
    // so it prints nothing here.
    if (!older) std::fputs("Decryption failed.\n", stderr);
    return -1;
  }
  // Clears the whole room, so it has to come before *outSize is replaced by the plain length.
  std::memset(out, 0, static_cast<std::size_t>(*outSize));
  std::memcpy(out, plain.bytes, static_cast<std::size_t>(plainLen));
  *outSize = plainLen;
  return 0;
}

}  // namespace

extern "C" int digest_function(const unsigned char *bytes, int length, unsigned char *out, int type) {
  if (!bytes || !out || length < 0) return -1;
  return DigestInto(bytes, length, out, type, false);
}

extern "C" int digest_function_72(const unsigned char *bytes, int length, unsigned char *out, int type) {
  if (!bytes || !out || length < 0) return -1;
  return DigestInto(bytes, length, out, type, true);
}

extern "C" int tripleDES_Encrypt(const unsigned char *keyAndIv, const unsigned char *input, int length,
                                 unsigned char *output, int *outLength) {
  return TripleDes(keyAndIv, input, length, output, outLength, true);
}

extern "C" int tripleDES_Decrypt(const unsigned char *keyAndIv, const unsigned char *input, int length,
                                 unsigned char *output, int *outLength) {
  return TripleDes(keyAndIv, input, length, output, outLength, false);
}

extern "C" int crypto_EncodeBase64(ITEM *out, ITEM in) {
  if (!out || !out->data || (!in.data && in.len)) return -1;
  // Every started group of three bytes takes four characters: 16 bytes need 24. No terminator is
  // written; a caller that wants one must provide it.
  unsigned int chars = (in.len + 2) / 3 * 4;
  if (out->len < chars) {
    std::printf("EncodeBase64(): size of encoded data (%d) is larger than buffer allocated (%d)",
                static_cast<int>(chars), static_cast<int>(out->len));
    return -1;
  }
  unsigned int o = 0;
  for (unsigned int i = 0; i < in.len; i += 3) {
    unsigned int n = in.len - i < 3 ? in.len - i : 3;
    // Three bytes are packed into 24 bits and read out as four 6-bit values. Missing bytes stay
    // zero and their characters become '=', so the single byte "A" gives "QQ==".
    unsigned long v = static_cast<unsigned long>(in.data[i]) << 16;
    if (n > 1) v |= static_cast<unsigned long>(in.data[i + 1]) << 8;
    if (n > 2) v |= in.data[i + 2];
    out->data[o++] = static_cast<unsigned char>(kAlphabet[(v >> 18) & 63]);
    out->data[o++] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 63]);
    out->data[o++] = static_cast<unsigned char>(n > 1 ? kAlphabet[(v >> 6) & 63] : '=');
    out->data[o++] = static_cast<unsigned char>(n > 2 ? kAlphabet[v & 63] : '=');
  }
  out->len = o;
  return 0;
}

extern "C" int crypto_DecodeBase64(ITEM *out, ITEM in) {
  if (!out || !out->data || (!in.data && in.len)) return -1;
  unsigned int produced = 0;
  for (unsigned int start = 0; start < in.len; start += 4) {
    // A last group of fewer than four characters is refused: nothing past
    // the given length is read.
    if (in.len - start < 4) return -1;
    const unsigned char *g = in.data + start;
    // Padding decides how many bytes the group yields: '=' in third place means one, in fourth
    // place two.
    int bytes = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
    int used = bytes == 1 ? 3 : 4;
    unsigned long v = 0;
    for (int i = 0; i < 4; ++i) {
      const char *at = i < used ? std::strchr(kAlphabet, g[i]) : nullptr;
      // strchr also finds the terminator of the alphabet, so a zero byte needs its own test. Line
      // breaks and blanks are not in the alphabet and are refused.
      if (i < used && (!at || g[i] == 0)) {
        std::fprintf(stderr, "DecodeBase64(): %dth character 0x%x is not a valid base64 encoded character.",
                     static_cast<int>(start) + i, static_cast<int>(static_cast<signed char>(g[i])));
        return -1;
      }
      // Padding adds 64, which for "QQ==" lands on bits 12 and 6, below the one byte that is kept:
      // the sum is 0x411040 and the result 0x41.
      unsigned long value = at ? static_cast<unsigned long>(at - kAlphabet) : 64;
      v += value << (18 - 6 * i);
    }
    // Tested before the copy, so a buffer that is too small is not overrun, though earlier groups
    // have already been written to it.
    if (produced + static_cast<unsigned int>(bytes) > out->len) {
      std::fprintf(stderr, "DecodeBase64(): size of decoded data (%d) is larger than buffer allocated (%d)",
                   static_cast<int>(produced) + bytes, static_cast<int>(out->len));
      return -1;
    }
    const unsigned char three[3] = {static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 8),
                                    static_cast<unsigned char>(v)};
    std::memcpy(out->data + produced, three, static_cast<std::size_t>(bytes));
    produced += static_cast<unsigned int>(bytes);
    // A padded group ends the text; characters after it are not read.
    if (bytes < 3) break;
  }
  out->len = produced;
  return 0;
}

extern "C" int thkqutil_encrypt(const char *plain, int plainLen, char *out, int outSize) {
  if (!plain || !out || plainLen < 0 || outSize <= 0) return -1;
  // PKCS #5 adds 1 to 8 bytes, so a full block grows by another: 7 characters give 8 bytes, 8 give
  // 16.
  long padded = (static_cast<long>(std::strlen(plain)) / 8 + 1) * 8;
  long textLen = (padded + 2) / 3 * 4;
  // plainLen serves this size check alone; what gets enciphered runs to the terminator. For 8
  // characters the Base64 takes 24, so outSize must be at least 25 with the terminator.
  if ((plainLen + 8) / 3 * 4 > outSize || (plainLen + 8) / 3 * 4 > kCipherMax || padded > kCipherMax ||
      textLen + 1 > outSize) {
    std::fputs("Input buffer is too big.\n", stderr);
    return -1;
  }
  WipedBytes<40> k;
  int status = DeriveKey(k.bytes, false);
  if (status) return status;
  WipedBytes<kCipherMax> cipher;
  int cipherLen = 0;
  status = tripleDES_Encrypt(k.bytes, reinterpret_cast<const unsigned char *>(plain), static_cast<int>(std::strlen(plain)),
                             cipher.bytes, &cipherLen);
  OPENSSL_cleanse(k.bytes, sizeof k.bytes);
  if (status != 0) {
    std::fputs("Ecnryption failed.\n", stderr);
    return -1;
  }
  thkq::SecureBytes text;
  try {
    // Rounding down may lose one group, which the 5 covers with a byte to spare: 16 cipher bytes
    // give room for 25, and 24 are used.
    text.assign(static_cast<std::size_t>(cipherLen / 3 * 4 + 5), 0);
  } catch (...) {
    std::fputs("Out of Memory.\n", stderr);
    return -1;
  }
  ITEM encoded = {text.data(), static_cast<unsigned int>(text.size())};
  if (crypto_EncodeBase64(&encoded, ITEM{cipher.bytes, static_cast<unsigned int>(cipherLen)}) != 0) {
    std::fputs("Base64 operation failed.\n", stderr);
    return -1;
  }
  // The zeros supply the terminator, as the size check left at least one byte beyond the text.
  // Failures return earlier and leave out untouched.
  std::memset(out, 0, static_cast<std::size_t>(outSize));
  std::memcpy(out, encoded.data, encoded.len);
  return 0;
}

// Uses the key form that thkqutil_encrypt uses, and accepts plain text with bytes that are not
// printable.
extern "C" int thkqutil_decrypt(const char *text, int textLen, unsigned char *out, int *outSize) {
  return Decrypt(text, textLen, out, outSize, false);
}

extern "C" int thkqutil_decrypt_72(const char *text, int textLen, unsigned char *out, int *outSize) {
  return Decrypt(text, textLen, out, outSize, true);
}
