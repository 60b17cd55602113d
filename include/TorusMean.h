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

  MeanFactor() = default;
  MeanFactor(std::string Name, double Value, double Weight)
      : name(std::move(Name)), value(Value), weight(Weight)
  {
  }
  // Name "=" value with two decimals (ShapeVolume=12.00).
  std::string ToString() const;
};
using MeanFactors = std::vector<MeanFactor>;

// A weighted geometric mean with its terms; 0 with no terms. The value is always finite and
// never negative: an infinite mean becomes the largest double, an undefined one 0.
struct MeanValue {
  double value = 0.0;  // the mean
  MeanFactors factors; // the terms in factor-table order

  MeanValue() = default;
  // Copies the terms and computes the mean.
  explicit MeanValue(const MeanFactors &Factors);

  double Value() const { return value; }
  // (Prod of value^weight over terms with a positive power)^(1 / sum of |weight|); terms
  // whose power is 0, negative or undefined keep only their weight in the sum.
  void CalculateMean();
  // The value with two decimals; verbose adds " (" and the terms' texts ")" when there are
  // terms: 3.17 (ShapeVolume=12.00 MaxHopCount=5.00).
  std::string ToString(bool Verbose) const;
};
