// SPDX-License-Identifier: MIT
// The traditional cipher, bit by bit as the format describes it.

#include "tools/traditional_encryption.h"

namespace {

// One byte into a CRC-32 register (reflected polynomial 0xEDB88320), one bit at a time.
uint32_t crcStep(uint32_t crc, uint8_t byte) {
    // The register is neither inverted before nor after, unlike a complete CRC-32: the keys carry
    // it raw from byte to byte.
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    return crc;
}

struct Keys {
    uint32_t key[3] = {305419896u, 591751049u, 878082192u};  // 0x12345678, 0x23456789, 0x34567890

    void update(uint8_t plain) {
        key[0] = crcStep(key[0], plain);
        key[1] = key[1] + (key[0] & 0xFF);
        key[1] = key[1] * 134775813u + 1;
        // Takes the top byte of the key[1] just computed, so the three updates must run in this
        // order.
        key[2] = crcStep(key[2], static_cast<uint8_t>(key[1] >> 24));
    }
    uint8_t streamByte() const {
        // Both factors fit 16 bits, so the unsigned product cannot overflow. The starting key[2]
        // gives 0x7892 * 0x7893, whose bits 8 to 15 are 0xAB.
        const uint16_t temp = static_cast<uint16_t>(key[2] | 2);
        return static_cast<uint8_t>((static_cast<uint32_t>(temp) * (temp ^ 1u)) >> 8);
    }
};

}  // namespace

void encryptMember(ZipMember& member, const std::string& password, uint64_t seed) {
    // Read before the header goes in front, so that the fallback is the size of the data alone.
    const uint32_t compressedSize = member.compressedSize.value_or(static_cast<uint32_t>(member.data.size()));
    Keys keys;
    for (char c : password) keys.update(static_cast<uint8_t>(c));
    std::vector<uint8_t> plain = randomBytes(11, seed);
    const bool descriptor = (member.flags & 0x0008) != 0;
    plain.push_back(static_cast<uint8_t>(descriptor ? member.time >> 8 : member.crc32 >> 24));
    plain.insert(plain.end(), member.data.begin(), member.data.end());
    for (uint8_t& b : plain) {
        // The keys advance on the plain byte, which must be saved before it is overwritten.
        const uint8_t p = b;
        b = p ^ keys.streamByte();
        keys.update(p);
    }
    member.data = plain;
    member.flags |= 0x0001;
    member.compressedSize = compressedSize + 12;
}
