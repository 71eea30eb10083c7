/*
 * Converts a fractional rate to hertz and seconds, and compares rates by value. A rate with a zero
 * part throws when converted but can still be compared.
 */
#include "core/sample_rate.h"

#include <numeric>
#include <stdexcept>

namespace mirast {

double SampleRate::hertz() const
{
    if (!valid())
        throw std::invalid_argument("Invalid sample rate");
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

double SampleRate::secondsAt(std::uint64_t index) const { return static_cast<double>(index) / hertz(); }

bool operator==(const SampleRate& a, const SampleRate& b)
{
    // The common case, without the two divisions of the reduced comparison.
    if (a.numerator == b.numerator && a.denominator == b.denominator)
        return true;
    // Leaving here keeps a gcd of 0, which 0/0 gives, from becoming a divisor below.
    if (!a.valid() || !b.valid())
        return a.numerator == b.numerator && a.denominator == b.denominator;
    const std::uint64_t ga = std::gcd(a.numerator, a.denominator);
    const std::uint64_t gb = std::gcd(b.numerator, b.denominator);
    return a.numerator / ga == b.numerator / gb && a.denominator / ga == b.denominator / gb;
}

} // namespace mirast
