// AES-256 block cipher (FIPS 197) with the ECB, CBC and CTR modes of NIST SP 800-38A.
// The caller owns the context; the cipher core uses no heap and keeps no state of its own.
#ifndef YAWCORE_AES_H
#define YAWCORE_AES_H

#include <stdint.h>

#if defined(YAWCORE_BUILD)
#define YAWCORE_AES_API __attribute__((visibility("default")))
#else
#define YAWCORE_AES_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define AES_BLOCKLEN 16u
#define AES_KEYLEN 32u
#define AES_keyExpSize 240u  // 15 round keys of 16 bytes (Nr = 14)

// Fixed layout: the expanded key schedule, then the chaining value (the IV in CBC mode, the
// counter block in CTR mode).
struct AES_ctx {
  uint8_t RoundKey[AES_keyExpSize];
  uint8_t Iv[AES_BLOCKLEN];
};

// key: 32 bytes; iv: 16 bytes.
YAWCORE_AES_API void AES_init_ctx(struct AES_ctx* ctx, const uint8_t* key);
YAWCORE_AES_API void AES_init_ctx_iv(struct AES_ctx* ctx, const uint8_t* key, const uint8_t* iv);
YAWCORE_AES_API void AES_ctx_set_iv(struct AES_ctx* ctx, const uint8_t* iv);

// One 16-byte block in place.
YAWCORE_AES_API void AES_ECB_encrypt(const struct AES_ctx* ctx, uint8_t* buf);
YAWCORE_AES_API void AES_ECB_decrypt(const struct AES_ctx* ctx, uint8_t* buf);

// CBC in place over the whole 16-byte blocks of buf (length a multiple of 16; a trailing partial
// block is not touched). ctx keeps the last chaining value, so calls can continue a chain.
YAWCORE_AES_API void AES_CBC_encrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length);
YAWCORE_AES_API void AES_CBC_decrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length);

// CTR in place over any length (encryption and decryption are the same operation). The counter
// block is a 128-bit big-endian number; ctx keeps the counter of the next key-stream block.
YAWCORE_AES_API void AES_CTR_xcrypt_buffer(struct AES_ctx* ctx, uint8_t* buf, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
