#include "host/lib/algorithm/Algorithm.h"

namespace Kestrion
{
Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput()
{
	return {};
}

bool Algorithm::survivesDataDeletion(const Data*) const
{
	return false;
}

std::vector<std::string> Algorithm::summary() const
{
	return {};
}
}
