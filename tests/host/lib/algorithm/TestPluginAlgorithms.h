#pragma once

// Test-only algorithms of the test plug-in: never part of the shipped host or module.

#include "host/core/Parameter.h"
#include "host/lib/algorithm/Algorithm.h"
#include "host/lib/algorithm/IoAlgorithm.h"
#include "host/lib/data/Data.h"

#include <string>
#include <vector>

namespace Kestrion::Testing
{
/// A data object holding one line of text.
class TextData : public Data
{
public:
	explicit TextData(std::string text)
		: m_text(std::move(text))
	{
	}
	~TextData() override { announceDeletion(); }
	Kind kind() const override { return UnknownKind; }
	std::string describe() const override { return "TextData"; }
	const std::string& text() const { return m_text; }
	void setText(std::string text) { m_text = std::move(text); }

private:
	std::string m_text;
};

/// Makes "count" text objects holding "text", one progress step each; needs no input.
class GenerateText : public Algorithm
{
public:
	static bool createCompatible(const DataList& data, Algorithm** out);
	static std::string inputsDescription() { return "nothing"; }
	void compute() override;
	OwningDataList takeOutput() override { return std::move(m_output); }

	Parameter<int> count{"count", 1, this};
	Parameter<std::string> text{"text", "text", this};

private:
	OwningDataList m_output;
};

/// Always fails, with an error of its own.
class AlwaysFail : public Algorithm
{
public:
	static bool createCompatible(const DataList& data, Algorithm** out);
	void compute() override;
};

/// Makes one text object but logs an error on the way and still reports success, as an
/// algorithm that skips what it cannot do and goes on.
class ErrorThenSuccess : public Algorithm
{
public:
	static bool createCompatible(const DataList& data, Algorithm** out);
	void compute() override;
	OwningDataList takeOutput() override { return std::move(m_output); }

private:
	OwningDataList m_output;
};

/// Takes one text object and leaves it as it is; made only for its input, so it has no
/// specimen to list its parameters from.
class NeedsText : public Algorithm
{
public:
	explicit NeedsText(const TextData&) {}
	static bool createCompatible(const DataList& data, Algorithm** out);
	void compute() override { setStatus(Success); }

	Parameter<int> repeat{"repeat", 1, this};
};

/// Refuses to be created with an exception (takes the list by value).
class ThrowOnCreate : public Algorithm
{
public:
	static bool createCompatible(DataList data, Algorithm** out);
	void compute() override {}
};

/// Reads a text file into text objects (no input data) or writes text objects to a file, one
/// line each.
class TextFile : public IoAlgorithm
{
public:
	static bool createCompatible(const DataList& data, Algorithm** out);
	static std::string inputsDescription() { return "text objects to write, or nothing to read a file"; }
	void compute() override;
	OwningDataList takeOutput() override { return std::move(m_output); }

private:
	std::vector<const TextData*> m_input;
	OwningDataList m_output;
};
}
