// Bounds-checked little-endian reading of resource data. A read past the end yields zeros and
// marks the reader failed, so parsers check ok() once instead of after every field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kplat::res {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t pos = 0)
        : m_bytes(bytes), m_pos(pos), m_ok(pos <= bytes.size()) {}

    bool ok() const { return m_ok; }
    std::size_t pos() const { return m_pos; }
    std::size_t remaining() const { return m_ok ? m_bytes.size() - m_pos : 0; }

    std::uint8_t u8() { return static_cast<std::uint8_t>(read(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(read(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(read(4)); }
    std::int16_t i16() { return static_cast<std::int16_t>(u16()); }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }

    // The next n bytes as a view (empty and failed when fewer remain).
    std::span<const std::uint8_t> bytes(std::size_t n) {
        if (!take(n))
            return {};
        return m_bytes.subspan(m_pos - n, n);
    }
    void skip(std::size_t n) { take(n); }

    // Moves to the next multiple of 4 counted from the start of the viewed data.
    void alignTo4() {
        const std::size_t pad = (4 - m_pos % 4) % 4;
        if (pad > 0 && m_pos + pad > m_bytes.size())
            m_pos = m_bytes.size(); // trailing padding may be cut off at the very end
        else
            m_pos += pad;
    }

    // A name-or-ordinal field: 0xFFFF followed by an ordinal, else a NUL-terminated string
    // (a lone 0x0000 is the empty string, "none").
    void nameOrOrdinal(std::uint16_t& ordinal, std::u16string& name) {
        ordinal = 0;
        name.clear();
        if (remaining() >= 2 && m_bytes[m_pos] == 0xFF && m_bytes[m_pos + 1] == 0xFF) {
            skip(2);
            ordinal = u16();
        } else {
            name = zstring();
        }
    }

    // A NUL-terminated UTF-16 string (the terminator is consumed, not returned).
    std::u16string zstring() {
        std::u16string s;
        while (m_ok) {
            const char16_t c = static_cast<char16_t>(u16());
            if (!m_ok || c == 0)
                break;
            s += c;
        }
        return s;
    }

private:
    bool take(std::size_t n) {
        if (!m_ok || n > m_bytes.size() - m_pos) {
            m_ok = false;
            return false;
        }
        m_pos += n;
        return true;
    }

    std::uint32_t read(std::size_t n) {
        if (!take(n))
            return 0;
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint32_t>(m_bytes[m_pos - n + i]) << (8 * i);
        return v;
    }

    std::span<const std::uint8_t> m_bytes;
    std::size_t m_pos = 0;
    bool m_ok = true;
};

} // namespace kplat::res
