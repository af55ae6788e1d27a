#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Kestrion
{
/// Named operations an algorithm offers besides `compute` (buttons of its controller, commands
/// of the command line), in the order they were registered.
class AlgorithmActions
{
public:
	struct Action
	{
		std::string id;
		std::string displayName;
		/// The operation; returns an `Algorithm::Status`.
		std::function<int()> run;
		/// Whether a controller shows it as a button.
		bool shown = true;
	};

	/// A second action with the same id replaces the first.
	void registerAction(std::string id, std::string displayName, std::function<int()> run, bool shown = true)
	{
		if (Action* present = action(id))
			*present = {std::move(id), std::move(displayName), std::move(run), shown};
		else
			m_actions.push_back({std::move(id), std::move(displayName), std::move(run), shown});
	}
	Action* action(const std::string& id)
	{
		for (Action& a : m_actions)
			if (a.id == id)
				return &a;
		return nullptr;
	}
	const std::vector<Action>& actions() const { return m_actions; }

private:
	std::vector<Action> m_actions;
};
}
