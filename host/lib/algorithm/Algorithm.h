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

	/// What a run leaves for its caller to keep.
	enum class Outcome : int
	{
		Output,         ///< data handed over by `takeOutput`
		ChangedInputs,  ///< inputs changed in place (`changedInputs`)
		Nothing         ///< neither: whatever it found stays inside the algorithm
	};

	/// Settings of a part of the algorithm that are not its own parameters (a step of a
	/// sequence), reached by `path` ("methods/0").
	struct SettingsPart
	{
		std::string path;
		std::string title;
		Configurable* settings;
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

	/// What a run leaves as the algorithm is configured now; `Output` unless a class says
	/// otherwise. Known before `compute`, so a caller can refuse a run it could not save.
	virtual Outcome outcome() const { return Outcome::Output; }
	/// The inputs a run changes in place: what an algorithm without output has to show for its
	/// work. By default every input it was created on.
	virtual DataList changedInputs() const { return m_factoryInfo.data; }
	/// The inputs the algorithm works on, a part of those it was created on when it leaves
	/// some aside; by default all of them.
	virtual DataList usedInputs() const { return m_factoryInfo.data; }
	/// Settings of the algorithm's parts, in the order they run; none by default. They are not
	/// part of `configuration`, and they may change when the parameters do.
	virtual std::vector<SettingsPart> settingsParts() { return {}; }
	/// "path = value (range)" for every setting of the algorithm and its parts whose value lies
	/// outside its declared range: values set by code are not checked when set, so a run refuses
	/// them before any work.
	std::vector<std::string> settingsOutOfRange();
	/// Empty objects of the types `takeOutput` will hand out as the algorithm is configured now,
	/// one per object, so that a caller can tell before `compute` whether a file format takes
	/// them; none when the class does not say.
	virtual OwningDataList outputPrototypes() const { return {}; }
	/// Facts about a failed `compute` that its log lines leave out (counts, limits), for people: a
	/// command line adds them to the failure it reports. None by default.
	virtual std::vector<std::string> failureDetails() const { return {}; }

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
