// The structure browser as a user meets it: opening it on a collection of 150 structures, moving
// the focus (seven tables rebound, the focus group retitled), and painting a keypoint table of
// 1,000 entries in full. Goals: 100 ms, 5 ms and 10 ms.
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "host/lib/gui/OffscreenApplication.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <memory>
#include <string>

using namespace Kestrion;

namespace
{
QApplication& application()
{
	static char name[] = "bench_gui";
	return offscreenApplication(name);
}

/// `count` structures with 10 keypoints each.
std::unique_ptr<GenericASC> collection(int count)
{
	auto asc = std::make_unique<GenericASC>();
	for (int i = 0; i < count; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Structure" + std::to_string(i));
		for (int k = 0; k < 10; ++k)
			structure->keypoints()["Kestrion.Point" + std::to_string(k)].set(Eigen::Vector3d(i, k, 0.5 * k));
		asc->addAnatomicalStructure(std::move(structure));
	}
	asc->setFocus(0);
	return asc;
}

void BM_BrowserInit(benchmark::State& state)
{
	application();
	auto asc = collection(static_cast<int>(state.range(0)));
	for (auto _ : state)
	{
		AnatomyPlugin::ASCAlgorithm algorithm(*asc);
		AnatomyPlugin::ASCAlgorithmController controller(&algorithm);
		controller.init();
		benchmark::DoNotOptimize(controller.tableModel());
	}
}
BENCHMARK(BM_BrowserInit)->Arg(150)->Unit(benchmark::kMillisecond);

void BM_BrowserFocusChange(benchmark::State& state)
{
	application();
	auto asc = collection(150);
	AnatomyPlugin::ASCAlgorithm algorithm(*asc);
	AnatomyPlugin::ASCAlgorithmController controller(&algorithm);
	controller.init();
	controller.resize(800, 900);
	controller.show();
	int focus = 0;
	for (auto _ : state)
	{
		focus = (focus + 1) % 150;
		asc->setFocus(focus);
		QApplication::processEvents();
	}
}
BENCHMARK(BM_BrowserFocusChange)->Unit(benchmark::kMillisecond);

void BM_KeypointTablePaint(benchmark::State& state)
{
	application();
	auto asc = std::make_unique<GenericASC>();
	const int entries = static_cast<int>(state.range(0));
	for (int k = 0; k < entries; ++k)
		asc->keypoints()["Kestrion.Point" + std::to_string(100000 + k)].set(Eigen::Vector3d(k, -0.5 * k, 1e3 + k));
	internal::KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &asc->keypoints(), asc.get(), nullptr);
	QTableView view;
	view.setModel(&model);
	view.setItemDelegateForColumn(2, new internal::VisibilityDelegate(2, &view));
	view.verticalHeader()->setDefaultSectionSize(8);
	// Tall enough to show every row at once: a full paint draws them all.
	view.resize(600, entries * 8 + 40);
	view.show();
	view.repaint();
	for (auto _ : state)
		view.repaint();
}
BENCHMARK(BM_KeypointTablePaint)->Arg(1000)->Unit(benchmark::kMillisecond);
}

BENCHMARK_MAIN();
