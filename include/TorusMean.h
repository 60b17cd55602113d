// The weighted mean in which the torus allocator scores a placement: one term per cost
// factor and the mean of them.
#pragma once

#include <string>
#include <vector>

// One term of a mean.
struct MeanFactor {
  std::string name;    // factor name, as in the factor table
  double value = 0.0;  // the factor's value for the placement
  double weight = 0.0; // its weight (exponent)
};
using MeanFactors = std::vector<MeanFactor>;

// A weighted geometric mean with its terms; 0 with no terms.
struct MeanValue {
  double value = 0.0;  // the mean
  MeanFactors factors; // the terms in factor-table order
};
