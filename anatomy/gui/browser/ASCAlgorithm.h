#pragma once

#include "host/lib/algorithm/Algorithm.h"

#include <memory>

namespace Kestrion
{
class AnatomicalStructureCollection;
class DataList;
class SignalConnection;

namespace AnatomyPlugin
{
/// The algorithm behind the structure browser: it computes nothing and only carries the
/// collection that the browser shows. While one of them exists on a collection, the collection
/// lists its structures as child data items. It follows the collection's deletion and then touches it no more.
class ASCAlgorithm : public Algorithm
{
public:
	explicit ASCAlgorithm(AnatomicalStructureCollection& asc);
	~ASCAlgorithm() override;

	/// True for a list holding exactly one collection (other items are ignored); then a new
	/// algorithm on it goes to `out` when given.
	static bool createCompatible(DataList data, Algorithm** out = nullptr);

	/// The collection; only while `collection` is not null.
	AnatomicalStructureCollection& asc() const { return *m_asc; }
	/// The collection; null once it has been deleted.
	AnatomicalStructureCollection* collection() const { return m_asc; }
	void compute() override {}
	/// The browser works on the collection itself: a run leaves nothing.
	Outcome outcome() const override { return Outcome::Nothing; }

private:
	AnatomicalStructureCollection* m_asc;
	std::shared_ptr<SignalConnection> m_watch;
};
}
}
