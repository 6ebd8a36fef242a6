#pragma once

// The crash handlers' one way of writing text: in place, without allocating, since they
// run where the heap may be broken or locked by the thread that faulted.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// A line of at most 512 bytes, cut where it would pass them.
class CrashLine final
{
public:
    CrashLine &text(const char *text)
    {
        while (*text && m_size < m_buffer.size())
            m_buffer[m_size++] = *text++;
        return *this;
    }
    CrashLine &decimal(std::uintmax_t value)
    {
        std::array<char, 24> digits{};
        std::size_t count = 0;
        do {
            digits[count++] = char('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (count > 0 && m_size < m_buffer.size())
            m_buffer[m_size++] = digits[--count];
        return *this;
    }
    // Lower-case hexadecimal with "0x" and without leading zeros, or with `width` digits.
    CrashLine &hex(std::uintmax_t value, int width = 1)
    {
        text("0x");
        bool started = false;
        for (int digit = int(sizeof value * 2) - 1; digit >= 0; --digit) {
            const unsigned nibble = unsigned(value >> (digit * 4)) & 0xfu;
            if (!started && nibble == 0 && digit >= width)
                continue;
            started = true;
            if (m_size < m_buffer.size())
                m_buffer[m_size++] = "0123456789abcdef"[nibble];
        }
        return *this;
    }
    const char *data() const { return m_buffer.data(); }
    std::size_t size() const { return m_size; }

private:
    std::array<char, 512> m_buffer{};
    std::size_t m_size = 0;
};

} // namespace platform
