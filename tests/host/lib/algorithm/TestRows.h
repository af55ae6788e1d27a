#pragma once

// Test-only algorithm classes, one per behaviour of a factory row.

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/data/Data.h"

#include <stdexcept>

namespace Kestrion::Testing
{
class Item : public Data
{
public:
	~Item() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }
};

/// Counts live instances, so tests see what a creator leaves behind.
template <typename T>
struct Counted
{
	Counted() { ++alive; }
	~Counted() { --alive; }
	static inline int alive = 0;
};

/// Accepts every list (by reference).
class AcceptsAll : public Algorithm, public Counted<AcceptsAll>
{
public:
	static bool createCompatible(const DataList&, Algorithm** out)
	{
		if (out)
			*out = new AcceptsAll;
		return true;
	}
	void compute() override {}
	Parameter<int> level{"level", 0, this};
};

/// Accepts exactly two items; receives its own copy of the list.
class PairOnly : public Algorithm
{
public:
	static bool createCompatible(DataList data, Algorithm** out)
	{
		if (data.size() != 2)
			return false;
		data.clear();  // the caller's list must not notice
		if (out)
			*out = new PairOnly;
		return true;
	}
	void compute() override {}
};

/// Says yes to the test, then throws when asked to create.
class ThrowsOnCreate : public Algorithm
{
public:
	static bool createCompatible(const DataList&, Algorithm** out)
	{
		if (out)
			throw std::runtime_error("bad selection");
		return true;
	}
	void compute() override {}
};

/// Stores a new instance, then throws: the creator must not leak it.
class StoresThenThrows : public Algorithm, public Counted<StoresThenThrows>
{
public:
	static bool createCompatible(const DataList&, Algorithm** out)
	{
		if (out)
		{
			*out = new StoresThenThrows;
			throw std::invalid_argument("half made");
		}
		return true;
	}
	void compute() override {}
};

/// Stores a new instance, then throws something that is not a `std::exception`.
class ThrowsInt : public Algorithm, public Counted<ThrowsInt>
{
public:
	static bool createCompatible(const DataList&, Algorithm** out)
	{
		if (out)
		{
			*out = new ThrowsInt;
			throw 7;
		}
		return true;
	}
	void compute() override {}
};

/// An IO algorithm with a setting that the global IO settings provide.
class Reader : public IoAlgorithm
{
public:
	static bool createCompatible(const DataList& data, Algorithm** out)
	{
		if (!data.empty())
			return false;
		if (out)
			*out = new Reader;
		return true;
	}
	void compute() override {}
	Parameter<int> compression{"compression", 0, this};
};

/// A class derived from a row's class, for the controller factory's first-match rule.
class DerivedFromAcceptsAll : public AcceptsAll
{
};
}
