#pragma once

#include <boost/circular_buffer.hpp>

#include <vector>

// A full analysis window holding the samples, oldest first.
inline boost::circular_buffer<float> ringOf (const std::vector<float>& samples)
{
    boost::circular_buffer<float> buffer (samples.size());
    for (const float s : samples)
        buffer.push_back (s);
    return buffer;
}
