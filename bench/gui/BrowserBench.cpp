// The structure browser as a user meets it: opening it on a collection (goal: 100 ms for 150
// structures), moving the focus (seven tables rebound, the focus group retitled; goal: 5 ms), and
// painting a keypoint table in full (goal: 10 ms for 1,000 entries).
//
//   bench_gui [benchmark flags] [collection.kvx]
//
// Without a file it builds 150 structures of 10 keypoints each and a collection keypoint store of
// 1,000 entries. With a file it opens the browser on the file's first collection, moves the focus
// through its structures and paints its largest keypoint store (the collection's or a
// structure's). The table is painted showing every row at once and in a window of usual size
// scrolled to its end. Each figure is printed against its goal after the table.
#include "anatomy/gui/browser/ASCAlgorithm.h"
#include "anatomy/gui/browser/ASCAlgorithmController.h"
#include "anatomy/gui/browser/KeyValueStoreTableModel.h"
#include "anatomy/gui/browser/VisibilityDelegate.h"
#include "anatomy/io/ASCSetKestrionFilePlugin.h"
#include "anatomy/io/GenericASCKestrionFilePlugin.h"
#include "anatomy/structures/GenericASC.h"
#include "anatomy/structures/GenericAnatomicalStructure.h"
#include "anatomy/structures/RegisterAnatomicalStructure.h"
#include "bench/support/BenchFiles.h"
#include "bench/support/GoalReporter.h"
#include "host/lib/data/OwningDataList.h"
#include "host/lib/gui/OffscreenApplication.h"
#include "host/lib/io/KestrionFile.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHeaderView>
#include <QTableView>

#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;

namespace
{
QApplication& application()
{
	static char name[] = "bench_gui";
	return offscreenApplication(name);
}

/// `count` structures with 10 keypoints each, and `ownKeypoints` keypoints of the collection's own.
std::unique_ptr<AnatomicalStructureCollection> generated(int count, int ownKeypoints)
{
	auto asc = std::make_unique<GenericASC>();
	for (int i = 0; i < count; ++i)
	{
		auto structure = std::make_unique<GenericAnatomicalStructure>("Kestrion.Structure" + std::to_string(i));
		for (int k = 0; k < 10; ++k)
			structure->keypoints()["Kestrion.Point" + std::to_string(k)].set(Eigen::Vector3d(i, k, 0.5 * k));
		asc->addAnatomicalStructure(std::move(structure));
	}
	for (int k = 0; k < ownKeypoints; ++k)
		asc->keypoints()["Kestrion.Point" + std::to_string(100000 + k)].set(Eigen::Vector3d(k, -0.5 * k, 1e3 + k));
	return asc;
}

/// The first collection of the file, the list that owns it in `owner`; null (with a message) when
/// the file holds none.
AnatomicalStructureCollection* loaded(const std::string& path, OwningDataList& owner)
{
	AnatomyPlugin::registerAnatomicalStructure<GenericAnatomicalStructure>();
	AnatomyPlugin::registerAnatomicalStructure<GenericASC>();
	KestrionFile::addPlugin(std::make_unique<GenericASCKestrionFilePlugin>());
	KestrionFile::addPlugin(std::make_unique<ASCSetKestrionFilePlugin>());
	std::optional<OwningDataList> list = KestrionFile(path).load();
	AnatomicalStructureCollection* asc = list ? list->dataList().getFirst<AnatomicalStructureCollection>() : nullptr;
	if (!asc)
	{
		std::cerr << "No collection in " << path << "\n";
		return nullptr;
	}
	owner = std::move(*list);
	return asc;
}

/// The keypoint store with the most entries: the collection's own or one of its structures'.
KeyValueStore<Eigen::Vector3d>& largestKeypoints(AnatomicalStructureCollection& asc)
{
	KeyValueStore<Eigen::Vector3d>* largest = &asc.keypoints();
	for (AnatomicalStructure* structure : asc.anatomicalStructures())
		if (structure->keypoints().size() > largest->size())
			largest = &structure->keypoints();
	return *largest;
}

void browserInit(benchmark::State& state, AnatomicalStructureCollection& asc)
{
	for (auto _ : state)
	{
		AnatomyPlugin::ASCAlgorithm algorithm(asc);
		AnatomyPlugin::ASCAlgorithmController controller(&algorithm);
		controller.init();
		benchmark::DoNotOptimize(controller.tableModel());
	}
}

void browserFocusChange(benchmark::State& state, AnatomicalStructureCollection& asc)
{
	const int count = asc.numAnatomicalStructures();
	if (count == 0)
	{
		state.SkipWithError("the collection holds no structure");
		return;
	}
	asc.setFocus(0);
	AnatomyPlugin::ASCAlgorithm algorithm(asc);
	AnatomyPlugin::ASCAlgorithmController controller(&algorithm);
	controller.init();
	controller.resize(800, 900);
	controller.show();
	int focus = 0;
	for (auto _ : state)
	{
		focus = (focus + 1) % count;
		asc.setFocus(focus);
		QApplication::processEvents();
	}
}

/// A full paint of the table: with `everyRow` tall enough to show every row at once, otherwise a
/// window of 600 × 400 pixels scrolled to the last rows (the farthest from the store's start).
void keypointTablePaint(
	benchmark::State& state, AnatomicalStructureCollection& asc, KeyValueStore<Eigen::Vector3d>& keypoints, bool everyRow)
{
	internal::KeyValueStoreTableModel<Eigen::Vector3d> model(nullptr, &keypoints, &asc, nullptr);
	QTableView view;
	view.setModel(&model);
	view.setItemDelegateForColumn(2, new internal::VisibilityDelegate(2, &view));
	view.verticalHeader()->setMinimumSectionSize(8);
	view.verticalHeader()->setDefaultSectionSize(8);
	view.resize(600, everyRow ? static_cast<int>(keypoints.size()) * 8 + 40 : 400);
	view.show();
	// A window draws only once it is exposed, which the shown event brings.
	QApplication::processEvents();
	view.scrollToBottom();
	if (!view.viewport()->isVisible() || (everyRow && view.verticalHeader()->length() > view.viewport()->height()))
	{
		state.SkipWithError("the table does not show its rows");
		return;
	}
	for (auto _ : state)
		view.viewport()->repaint();
}
}

int main(int argc, char** argv)
{
	benchmark::Initialize(&argc, argv);
	std::vector<std::string> files(argv + 1, argv + argc);
	if (files.size() > 1)
	{
		std::cerr << "usage: bench_gui [benchmark flags] [collection.kvx]\n";
		return 1;
	}
	application();
	OwningDataList owner;
	std::unique_ptr<AnatomicalStructureCollection> made;
	AnatomicalStructureCollection* asc = nullptr;
	if (files.empty())
	{
		made = generated(150, 1000);
		asc = made.get();
	}
	else if (!(asc = loaded(files.front(), owner)))
		return 2;

	const std::string structures = std::to_string(asc->numAnatomicalStructures());
	KeyValueStore<Eigen::Vector3d>& keypoints = largestKeypoints(*asc);
	const std::string entries = std::to_string(keypoints.size());
	benchmark::RegisterBenchmark(("BrowserInit/" + structures).c_str(), [asc](benchmark::State& s) { browserInit(s, *asc); })
		->Unit(benchmark::kMillisecond);
	benchmark::RegisterBenchmark(("BrowserFocusChange/" + structures).c_str(), [asc](benchmark::State& s) { browserFocusChange(s, *asc); })
		->Unit(benchmark::kMillisecond);
	for (const bool everyRow : {true, false})
		benchmark::RegisterBenchmark(("KeypointTablePaint/" + std::string(everyRow ? "EveryRow/" : "Window/") + entries).c_str(),
			[asc, &keypoints, everyRow](benchmark::State& s) { keypointTablePaint(s, *asc, keypoints, everyRow); })
			->Unit(benchmark::kMillisecond);

	BenchFiles::GoalReporter reporter({{"BrowserInit/", "init on " + structures + " structures (150 for the goal)", 100.0},
		{"BrowserFocusChange/", "focus change among " + structures + " structures", 5.0},
		{"KeypointTablePaint/", "full paint of a table of " + entries + " keypoints (1000 for the goal)", 10.0}});
	return BenchFiles::runInitialized(&reporter);
}
