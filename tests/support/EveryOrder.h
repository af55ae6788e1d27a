#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// Calls `run` with every order of the indices 0 … names.size() − 1, under a trace that names
/// the steps in that order.
template <typename Run>
void forEveryOrder(const std::vector<std::string>& names, Run run)
{
	std::vector<std::size_t> order(names.size());
	std::iota(order.begin(), order.end(), 0);
	do
	{
		std::string trace;
		for (std::size_t i : order)
			trace += names[i] + "; ";
		SCOPED_TRACE(trace);
		run(order);
	} while (std::next_permutation(order.begin(), order.end()));
}
}
