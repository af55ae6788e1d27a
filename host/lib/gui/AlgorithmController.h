#pragma once

class QWidget;

namespace Kestrion
{
class Algorithm;
class ApplicationController;

/// Base of the controllers the host shows for algorithms: it is built on an algorithm that it
/// does not own. Concrete controllers are also `QWidget`s.
class AlgorithmController
{
public:
	explicit AlgorithmController(Algorithm* algorithm)
		: m_algorithm(algorithm)
	{
	}
	virtual ~AlgorithmController() = default;
	AlgorithmController(const AlgorithmController&) = delete;
	AlgorithmController& operator=(const AlgorithmController&) = delete;

	/// Called by the host once it has taken the controller over, before it shows it.
	virtual void init() {}
	/// The controller as a widget; null for a controller that is not one.
	virtual QWidget* widget();

	Algorithm* algorithm() const { return m_algorithm; }

	/// The application whose data model receives what the controller hands over; the host sets
	/// it before `init`. Null while the controller runs without one: results then stay with the
	/// algorithm.
	ApplicationController* application() const { return m_application; }
	void setApplication(ApplicationController* application) { m_application = application; }

private:
	Algorithm* m_algorithm;
	ApplicationController* m_application = nullptr;
};
}
