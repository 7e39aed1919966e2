/*
 * Encodes and decodes the two search datagrams and works out each device's answer delay. Every
 * message starts with a four-byte magic and the version byte. Bytes that carry no field stay zero
 * from the value-initialized array and are not checked when decoding. Integer fields go through
 * the Put/Get helpers in little-endian order; the IP address is the exception and is copied as it
 * lies in memory, in network order.
 */
#include "devscan/dscWire.h"

#include <cstring>

namespace dsc {

namespace {

constexpr uint8_t kRequestMagic[4] = { 'D', 'S', 'C', 'Q' };
constexpr uint8_t kAnswerMagic[4] = { 'D', 'S', 'C', 'A' };

// Little-endian: 0x1234 is stored as 34 12.
void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

uint16_t GetU16(const uint8_t* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t GetU32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::array<uint8_t, RequestSize> EncodeRequest(const SearchRequest& request)
{
    std::array<uint8_t, RequestSize> out {};
    std::memcpy(out.data(), kRequestMagic, 4);
    out[4] = kWireVersion;
    // Byte 5 stays zero; the spread starts at byte 6 and the nonce at byte 8.
    PutU16(&out[6], request.spreadMs);
    PutU32(&out[8], request.nonce);
    return out;
}

std::array<uint8_t, kAnswerSize> EncodeAnswer(const SearchAnswer& answer)
{
    std::array<uint8_t, kAnswerSize> out {};
    std::memcpy(out.data(), kAnswerMagic, 4);
    out[4] = kWireVersion;
    PutU32(&out[8], answer.nonce);
    PutU32(&out[12], answer.productId);
    PutU16(&out[16], answer.productCode);
    std::memcpy(&out[18], answer.mac.data(), 6);
    // Already in network order: copied as it lies in memory.
    std::memcpy(&out[24], &answer.ipAddress, 4);
    return out;
}

std::optional<SearchRequest> DecodeRequest(const uint8_t* data, std::size_t size)
{
    // Requiring the exact size rejects both truncated and padded datagrams.
    if (!data || size != RequestSize || std::memcmp(data, kRequestMagic, 4) != 0 || data[4] != kWireVersion)
        return std::nullopt;
    SearchRequest request;
    request.spreadMs = GetU16(data + 6);
    request.nonce = GetU32(data + 8);
    return request;
}

std::optional<SearchAnswer> DecodeAnswer(const uint8_t* data, std::size_t size)
{
    if (!data || size != kAnswerSize || std::memcmp(data, kAnswerMagic, 4) != 0 || data[4] != kWireVersion)
        return std::nullopt;
    SearchAnswer answer;
    answer.nonce = GetU32(data + 8);
    answer.productId = GetU32(data + 12);
    answer.productCode = GetU16(data + 16);
    std::memcpy(answer.mac.data(), data + 18, 6);
    std::memcpy(&answer.ipAddress, data + 24, 4);
    return answer;
}

unsigned AnswerDelayMs(const SearchRequest& request, const MacAddress& mac)
{
    // Capping before the modulo keeps every delay under 1000 ms: a request asking for 5000 gets a
    // delay in 0..999.
    const unsigned spread = request.spreadMs < kMaxSpreadMs ? request.spreadMs : kMaxSpreadMs;
    if (spread == 0)
        return 0;
    // FNV-1a over nonce and MAC: cheap, and different for every device and search.
    uint32_t h = 2166136261u;
    auto mix = [&h](uint8_t b) { h = (h ^ b) * 16777619u; };
    for (int i = 0; i < 4; ++i)
        mix(uint8_t(request.nonce >> (8 * i)));
    for (uint8_t b : mac)
        mix(b);
    // Devices fall into 0..spread-1; with a spread of 1, every device answers at once.
    return h % spread;
}

} // namespace dsc
