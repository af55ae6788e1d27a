/*
 * Algorithms with fixed outcomes for tests: success, failure, an exception, or file reading and
 * writing. Each createCompatible judges a data list, and only a non-null out asks it for an
 * instance, so a null out is a mere test. A later compute() reports through setStatus and leaves
 * any results in m_output for takeOutput to move out.
 */
#include "TestPluginAlgorithms.h"

#include "host/core/Log.h"
#include "host/core/Progress.h"

#include <fstream>
#include <stdexcept>

namespace Kestrion::Testing
{
bool GenerateText::createCompatible(const DataList& data, Algorithm** out)
{
	if (!data.empty())
		return false;
	if (out)
		*out = new GenerateText;
	return true;
}

void GenerateText::compute()
{
	// Zero passes: the loop makes nothing and the run still succeeds.
	if (count < 0)
	{
		Log::log(Log::Error, "Test.GenerateText", "Error: count must not be negative");
		setStatus(Failed);
		return;
	}
	Progress::Task task(progress(), count, "Generating text");
	for (int i = 0; i < count; ++i)
	{
		task.setCurrentStep(i);
		m_output.add(std::make_unique<TextData>(text));
	}
	setStatus(Success);
}

bool AlwaysFail::createCompatible(const DataList& data, Algorithm** out)
{
	if (!data.empty())
		return false;
	if (out)
		*out = new AlwaysFail;
	return true;
}

void AlwaysFail::compute()
{
	Log::log(Log::Error, "Test.AlwaysFail", "Error: this algorithm always fails");
	setStatus(Failed);
}

bool ErrorThenSuccess::createCompatible(const DataList& data, Algorithm** out)
{
	if (!data.empty())
		return false;
	if (out)
		*out = new ErrorThenSuccess;
	return true;
}

void ErrorThenSuccess::compute()
{
	Log::log(Log::Error, "Test.ErrorThenSuccess", "Error: skipped a part and went on");
	m_output.add(std::make_unique<TextData>("partial"));
	setStatus(Success);
}

bool NeedsText::createCompatible(const DataList& data, Algorithm** out)
{
	// The size check comes first, so get(0) is not reached for an empty list.
	const auto* text = data.size() == 1 ? dynamic_cast<const TextData*>(data.get(0)) : nullptr;
	if (!text)
		return false;
	if (out)
		*out = new NeedsText(*text);
	return true;
}

bool ThrowOnCreate::createCompatible(DataList, Algorithm** out)
{
	if (out)
		throw std::runtime_error("refused by the test");
	return true;
}

bool TextFile::createCompatible(const DataList& data, Algorithm** out)
{
	// An empty list passes too; m_input then stays empty, which makes compute() read instead of
	// write.
	for (Data* item : data)
		if (!dynamic_cast<TextData*>(item))
			return false;
	if (out)
	{
		auto* algorithm = new TextFile;
		for (Data* item : data)
			algorithm->m_input.push_back(static_cast<TextData*>(item));
		*out = algorithm;
	}
	return true;
}

void TextFile::compute()
{
	if (m_input.empty())
	{
		std::ifstream in(location());
		if (!in)
		{
			Log::log(Log::Error, "Test.TextFile", "Error: cannot open " + location());
			setStatus(Failed);
			return;
		}
		// A file "a\n\nb" gives three objects, the second empty; an empty file gives none and
		// still succeeds.
		for (std::string line; std::getline(in, line);)
			m_output.add(std::make_unique<TextData>(line));
		setStatus(Success);
		return;
	}
	std::ofstream out(location());
	for (const TextData* item : m_input)
		out << item->text() << '\n';
	// A failed open also shows here, as writes to a failed stream do nothing.
	setStatus(out ? Success : Failed);
}
}
