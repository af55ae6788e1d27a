#pragma once

#include "host/core/Configurable.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <string>
#include <vector>

namespace Kestrion
{
class Progress;

/// Base of every algorithm: configured through registered parameters, run by `compute`, and
/// handing its results over with `takeOutput`. Failures are reported through `status`.
class Algorithm : public Configurable
{
public:
	/// Result of the last `compute`.
	enum Status : int
	{
		NotComputed = -1,
		Success = 0,
		Failed = 1,
		MissingInput = 3
	};

	/// Where an algorithm came from: the factory identifier it was created under, its title
	/// (the last section of its menu path) and the data it was created on.
	struct FactoryInfo
	{
		std::string id;
		std::string title;
		DataList data;
	};

	Algorithm() = default;

	// The virtuals below keep this slot order: derived classes and their callers rely on it.
	~Algorithm() override;
	virtual void compute() = 0;
	/// Hands over the results of the last `compute`; nothing by default.
	virtual OwningDataList takeOutput();
	/// The receiver of progress reports and cancel requests; may be null.
	virtual void setProgress(Progress* progress) { m_progress = progress; }
	/// `NotComputed` until `compute` has run, then one of the other values.
	virtual int status() const { return m_status; }
	/// True when the algorithm stays usable after the data object is deleted; false by default,
	/// so the host discards an algorithm whose input goes away.
	virtual bool survivesDataDeletion(const Data* data) const;
	/// What the last `compute` found, one line per item for people (a command line prints them
	/// after the run); none by default.
	virtual std::vector<std::string> summary() const;

	Progress* progress() const { return m_progress; }

	const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
	void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

protected:
	void setStatus(int status) { m_status = status; }

private:
	Progress* m_progress = nullptr;
	int m_status = NotComputed;
	FactoryInfo m_factoryInfo;
};
}
