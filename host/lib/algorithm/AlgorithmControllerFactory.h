#pragma once

#include "host/lib/algorithm/FactoryBase.h"

#include <functional>
#include <vector>

namespace Kestrion
{
class Algorithm;
class AlgorithmController;

/// Gives the host the controller (the panel with an algorithm's settings and actions) for the
/// algorithms a plug-in serves. A factory holds rows of (algorithm class, controller builder);
/// `create` tries them in order and the first row whose class the algorithm is of, or derives
/// from, decides: no later row is tried.
class AlgorithmControllerFactory : public FactoryBase
{
public:
	explicit AlgorithmControllerFactory(std::string name, bool hidden = false);
	~AlgorithmControllerFactory() override;

	/// A new controller built on the algorithm (the caller owns it; the algorithm stays where it
	/// was), or null for null and for algorithms no row serves.
	virtual AlgorithmController* create(Algorithm* algorithm) const;

protected:
	/// Appends a row for algorithms of class A (and classes derived from it).
	template <typename A, typename Build>
	void addController(Build build)
	{
		m_rows.push_back(Row{[](Algorithm* algorithm) { return dynamic_cast<A*>(algorithm) != nullptr; },
			[build = std::move(build)](Algorithm* algorithm) -> AlgorithmController* { return build(dynamic_cast<A*>(algorithm)); }});
	}

private:
	struct Row
	{
		std::function<bool(Algorithm*)> matches;
		std::function<AlgorithmController*(Algorithm*)> build;
	};
	std::vector<Row> m_rows;
};
}
