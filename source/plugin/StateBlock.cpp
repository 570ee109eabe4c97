/*
 * Validates a saved-state block before XML parsing. It checks the magic number, a positive stated
 * length and at least one byte of text after the 8-byte header, then walks the text as strict
 * UTF-8. The walk rejects overlong forms, surrogates, code points above the Unicode maximum and
 * sequences cut off by the end.
 */
#include "plugin/StateBlock.h"

namespace kelvo
{
namespace
{
    constexpr juce::uint32 xmlStateMagic = 0x21324356;   // "VC2!"
    constexpr int headerSize = 8;

    // A continuation byte has the bit pattern 10xxxxxx.
    bool isContinuation (juce::uint8 b) { return (b & 0xC0) == 0x80; }

    // True if the bytes are well-formed UTF-8 up to the first zero byte or `size`.
    bool isWellFormedUtf8 (const juce::uint8* bytes, size_t size)
    {
        size_t i = 0;
        while (i < size && bytes[i] != 0)
        {
            const auto lead = bytes[i];
            size_t extra = 0;
            juce::uint8 low = 0x80, high = 0xBF;   // allowed range of the first continuation byte

            // Lead bytes C0, C1 and F5 through FF fall through to the final else and fail.
            if (lead < 0x80)
                extra = 0;
            else if (lead >= 0xC2 && lead <= 0xDF)
                extra = 1;
            else if (lead == 0xE0)
            {
                extra = 2;
                // A second byte of at least A0 rules out three-byte encodings of values that fit
                // in two bytes.
                low = 0xA0;
            }
            else if (lead == 0xED)
            {
                extra = 2;
                high = 0x9F;
            }   // no UTF-16 surrogates
            else if (lead >= 0xE1 && lead <= 0xEF)
                extra = 2;
            else if (lead == 0xF0)
            {
                extra = 3;
                // A second byte of at least 90 rules out four-byte encodings of values that fit in
                // three bytes.
                low = 0x90;
            }
            else if (lead >= 0xF1 && lead <= 0xF3)
                extra = 3;
            else if (lead == 0xF4)
            {
                extra = 3;
                high = 0x8F;
            }   // nothing above U+10FFFF
            else
                return false;

            if (extra > 0)
            {
                // The last continuation byte sits at i + extra, which must be below size. For
                // example, with size 3 and a two-extra lead at index 1, the sum is 3, so the check
                // fails.
                if (i + extra >= size)
                    return false;   // sequence cut off by the end of the text
                if (bytes[i + 1] < low || bytes[i + 1] > high)
                    return false;
                for (size_t k = 2; k <= extra; ++k)
                    if (! isContinuation (bytes[i + k]))
                        return false;
            }
            i += extra + 1;
        }
        return true;
    }
}

bool isReadableStateBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= headerSize)
        return false;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != xmlStateMagic)
        return false;

    const auto statedLength = juce::ByteOrder::littleEndianInt (bytes + 4);
    // The length is read as signed, so zero and any value with the top bit set are refused.
    if ((juce::int32) statedLength <= 0)
        return false;

    const auto available = (size_t) (sizeInBytes - headerSize);
    // Only the smaller of the stated length and the bytes actually present is checked, so a stated
    // length longer than the block does not by itself fail here.
    return isWellFormedUtf8 (bytes + headerSize, std::min ((size_t) statedLength, available));
}
}
