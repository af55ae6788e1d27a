#include "host/lib/gui/MainWindowBase.h"

#include "host/core/SignalReceiver.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/FactoryRegistry.h"
#include "host/lib/annotations/InteractiveObject.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/gui/AlgorithmController.h"

#include <algorithm>
#include <map>

namespace Kestrion
{
/// An open algorithm with its controller; its watches on the algorithm's data end with it.
struct MainWindowBase::OpenAlgorithm : SignalReceiver
{
	~OpenAlgorithm() override
	{
		disconnectFromAllSignals();
		// The controller points at the algorithm.
		controller.reset();
		algorithm.reset();
	}

	std::unique_ptr<Algorithm> algorithm;
	std::unique_ptr<AlgorithmController> controller;
	/// Expires as the entry closes, for callers that must not touch it afterwards.
	std::shared_ptr<int> open = std::make_shared<int>();
};

/// How many runs of each algorithm are under way, and the algorithms closed during one of them.
struct MainWindowBase::Runs
{
	std::map<const Algorithm*, int> running;
	std::vector<std::unique_ptr<Algorithm>> closed;
};

MainWindowBase::MainWindowBase()
	: MainWindowBase(nullptr)
{
}

MainWindowBase::MainWindowBase(std::unique_ptr<GUI::DisplayHandlers> handlers)
	: m_handlers(std::move(handlers))
	, m_dataWidget(dataModel())
	, m_runs(std::make_shared<Runs>())
{
	m_annotationAdded = m_annotations.signalAnnotationAdded.connect([this](InteractiveObject* annotation) { display()->addToAllViews(annotation->glObject()); });
	m_annotationRemoved = m_annotations.signalAnnotationRemoved.connect([this](InteractiveObject* annotation) {
		if (m_display)
			m_display->removeFromAllViews(annotation->glObject());
	});
}

MainWindowBase::~MainWindowBase()
{
	// Those whose run is on the stack stay with that run.
	while (!m_open.empty())
		closeAlgorithm(m_open.back()->algorithm.get());
	m_annotations.signalAnnotationAdded.disconnect(m_annotationAdded.get());
	m_annotations.signalAnnotationRemoved.disconnect(m_annotationRemoved.get());
	m_display.reset();
}

DisplayWidgetMulti* MainWindowBase::display() const
{
	if (!m_display)
		m_display = std::make_unique<DisplayWidgetMulti>(std::move(m_handlers));
	return m_display.get();
}

AlgorithmController* MainWindowBase::openAlgorithm(std::unique_ptr<Algorithm> algorithm)
{
	if (!algorithm)
		return nullptr;
	std::unique_ptr<AlgorithmController> controller(FactoryRegistry::instance().createController(algorithm.get()));
	if (!controller)
		return nullptr;
	auto open = std::make_unique<OpenAlgorithm>();
	open->algorithm = std::move(algorithm);
	open->controller = std::move(controller);
	Algorithm* opened = open->algorithm.get();
	for (Data* data : opened->factoryInfo().data)
		data->signalDeleted.connect(open.get(), [this, opened](const Data* deleted) {
			if (!opened->survivesDataDeletion(deleted))
				closeAlgorithm(opened);
		});
	AlgorithmController* shown = open->controller.get();
	const std::weak_ptr<int> stillOpen = open->open;
	m_open.push_back(std::move(open));
	shown->setDisplay(display());
	shown->setMainWindow(this);
	shown->init();
	// What a first run sets off may close the algorithm again.
	return stillOpen.expired() ? nullptr : shown;
}

bool MainWindowBase::closeAlgorithm(const Algorithm* algorithm)
{
	const auto it = std::find_if(m_open.begin(), m_open.end(), [algorithm](const auto& open) { return open->algorithm.get() == algorithm; });
	if (it == m_open.end())
		return false;
	// Out of the list first: what the controller does while it goes finds the algorithm closed.
	std::unique_ptr<OpenAlgorithm> closing = std::move(*it);
	m_open.erase(it);
	// A run of it is on the stack: the algorithm stays until that run returns.
	if (m_runs->running.count(algorithm))
		m_runs->closed.push_back(std::move(closing->algorithm));
	closing.reset();
	return true;
}

void MainWindowBase::computeAlgorithm(Algorithm& algorithm)
{
	runOnAlgorithm(algorithm, [&algorithm] { algorithm.compute(); });
}

void MainWindowBase::runOnAlgorithm(Algorithm& algorithm, const std::function<void()>& work)
{
	// The window may be gone when the run returns: only the shared record is touched then.
	const std::shared_ptr<Runs> runs = m_runs;
	++runs->running[&algorithm];
	work();
	const auto running = runs->running.find(&algorithm);
	if (--running->second > 0)
		return;
	runs->running.erase(running);
	const auto closed = std::find_if(runs->closed.begin(), runs->closed.end(),
		[&algorithm](const std::unique_ptr<Algorithm>& held) { return held.get() == &algorithm; });
	if (closed != runs->closed.end())
		runs->closed.erase(closed);
}

std::vector<Algorithm*> MainWindowBase::openAlgorithms() const
{
	std::vector<Algorithm*> out;
	for (const auto& open : m_open)
		out.push_back(open->algorithm.get());
	return out;
}

AlgorithmController* MainWindowBase::controllerOf(const Algorithm* algorithm) const
{
	for (const auto& open : m_open)
		if (open->algorithm.get() == algorithm)
			return open->controller.get();
	return nullptr;
}
}
