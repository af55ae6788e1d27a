// The display handlers and the style-sheet inspector at scale. A focus change on a shown collection
// of 50 structures runs to its finished restyle and is measured against one `updateAll` of the
// same visualiser in the same run (goal: at most 1.1 times); the inspector builds the rule
// editors of a sheet of 100 rules (goal: at most 150 ms).
#include "anatomy/display/inspector/InspectStyleSheetsAlgorithm.h"
#include "anatomy/display/inspector/InspectStyleSheetsController.h"
#include "anatomy/display/inspector/StyleSheetsWidget.h"
#include "anatomy/display/visualisers/ASCDataDisplayHandler.h"
#include "host/lib/display/DisplayWidgetMulti.h"
#include "host/lib/display/GlSliceView.h"
#include "host/lib/gui/OffscreenApplication.h"

#include "bench/display/BenchCollection.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QListView>

#include <chrono>

using namespace Kestrion;

namespace
{
/// The bench collection on screen in a 3D view through the collection handler.
struct ShownCollection
{
	GenericASC collection;
	ASCDataDisplayHandlerBase* handler = nullptr;
	std::unique_ptr<DisplayWidgetMulti> display;

	ShownCollection()
	{
		fillBenchCollection(collection, 50);
		auto handlers = std::make_unique<GUI::DisplayHandlers>();
		auto owned = std::make_unique<ASCDataDisplayHandler<GenericASC, ASCVisualiser>>();
		handler = owned.get();
		handlers->add(std::move(owned));
		display = std::make_unique<DisplayWidgetMulti>(std::move(handlers));
		display->addView(std::make_unique<GlVolumeView>())->showData(&collection);
	}
};

ShownCollection& shown()
{
	static ShownCollection* shared = new ShownCollection;
	return *shared;
}

QApplication& application()
{
	static char name[] = "bench_display";
	return offscreenApplication(name);
}
}

static void BM_OneUpdateAllOfAShownCollection(benchmark::State& state)
{
	ShownCollection& s = shown();
	ASCVisualiser& visualiser = *s.handler->visualiser(s.collection);
	for (auto _ : state)
		visualiser.updateAll();
}
BENCHMARK(BM_OneUpdateAllOfAShownCollection)->Unit(benchmark::kMillisecond);

static void BM_FocusChangeToFinishedRestyle(benchmark::State& state)
{
	ShownCollection& s = shown();
	ASCVisualiser& visualiser = *s.handler->visualiser(s.collection);
	// The reference, in this run: one restyle of everything.
	using Clock = std::chrono::steady_clock;
	constexpr int referenceRuns = 5;
	const Clock::time_point start = Clock::now();
	for (int i = 0; i < referenceRuns; ++i)
		visualiser.updateAll();
	const double updateAllSeconds = std::chrono::duration<double>(Clock::now() - start).count() / referenceRuns;
	int focus = 0;
	for (auto _ : state)
		s.collection.setFocus(focus = (focus + 7) % 50);
	state.counters["updateAll_ms"] = updateAllSeconds * 1e3;
	state.counters["per_updateAll"] =
		benchmark::Counter(static_cast<double>(state.iterations()) * updateAllSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FocusChangeToFinishedRestyle)->Unit(benchmark::kMillisecond);

static void BM_RuleEditorsForA100RuleSheet(benchmark::State& state)
{
	QApplication& app = application();
	GenericASC collection;
	auto* options = collection.components().getOrCreate<ASCDisplayOptions>();
	AnatomyPlugin::StyleSheet& big = *options->getOrAppendStyleSheet("Hundred rules");
	for (int i = 0; i < 100; ++i)
		big.appendOrModify(AnatomyPlugin::Selector::parse("Keypoints/point" + std::to_string(i)), [i](Properties& p) {
			p.setParam("color", Eigen::Vector4d(i / 100.0, 0.5, 0.25, 1.0));
			p.setParam("line_width", 1.0 + i % 3);
			p.setParam("visibility", i % 2 == 0);
		});
	AnatomyPlugin::InspectStyleSheetsAlgorithm algorithm(collection);
	AnatomyPlugin::InspectStyleSheetsController controller(&algorithm);
	controller.init();
	QListView& list = *controller.styleSheetsWidget()->listView();
	const int bigRow = list.model()->rowCount() - 1;
	for (auto _ : state)
	{
		state.PauseTiming();
		list.setCurrentIndex(list.model()->index(0, 0));
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		app.processEvents();
		state.ResumeTiming();
		list.setCurrentIndex(list.model()->index(bigRow, 0));
	}
	state.counters["editors"] = static_cast<double>(controller.styleSheetsWidget()->ruleEditors().size());
}
BENCHMARK(BM_RuleEditorsForA100RuleSheet)->Unit(benchmark::kMillisecond);
