#pragma once

#include <Eigen/Core>

#include <optional>

namespace Kestrion
{
/// The inverse of a 4×4 matrix (Eigen's cofactor inverse), with rows and then columns of a size
/// far from 1 brought near it by powers of two first: the determinant is quartic in the entries
/// and would call a scaled turn past about 1e±100 singular, while scaling by a power of two is
/// exact. Ordinary matrices are inverted as given. Empty for a matrix with a non-finite entry, a
/// zero or non-finite determinant of the scaled matrix, or an inverse that is not finite.
std::optional<Eigen::Matrix4d> balancedInverse(const Eigen::Matrix4d& m);
}
