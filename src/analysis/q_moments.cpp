// Fluctuation functions of order q.
#include "analysis/q_moments.h"

#include <stdexcept>
#include <utility>

q_moments::q_moments(std::vector<double> q) : q_(std::move(q))
{
    throw std::logic_error("q_moments: not built yet");
}
