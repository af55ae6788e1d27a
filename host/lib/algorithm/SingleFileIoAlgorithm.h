#pragma once

#include "host/lib/algorithm/FileIoAlgorithm.h"
#include "host/lib/data/DataList.h"
#include "host/lib/data/OwningDataList.h"

#include <memory>
#include <string>
#include <vector>

namespace Kestrion
{
/// The IO algorithm of a file format that holds one data object of type T: it writes the object
/// it is given, or, given none, reads a file into one. `Derived` names the format and does the
/// file work, as private members this template befriends:
///   static constexpr const char* extension;   (lower case, without the dot)
///   static std::unique_ptr<T> fromFile(const std::string& path);
///   bool toFile(const T& object, const std::string& path) const;
/// each false or null with the reason logged.
template <typename Derived, typename T>
class SingleFileIoAlgorithm : public FileIoAlgorithm
{
public:
	/// Reading on no data, writing on exactly one T.
	static bool createCompatible(const DataList& data, Algorithm** out)
	{
		const T* object = data.size() == 1 ? data.getFirst<T>() : nullptr;
		if (!data.empty() && !object)
			return false;
		if (out)
			*out = new Derived(object);
		return true;
	}

	/// The object a reader of this format makes of the file, with the reader's checks and
	/// messages; null when it cannot be read.
	static std::unique_ptr<T> readObject(const std::string& path)
	{
		Derived reader(nullptr);
		reader.setLocation(path);
		reader.compute();
		if (reader.status() != Success)
			return nullptr;
		std::vector<std::unique_ptr<T>> objects = reader.takeOutput().template extractAllOf<T>();
		return objects.size() == 1 ? std::move(objects.front()) : nullptr;
	}

	std::vector<std::string> supportedFileExtensions() const override { return {Derived::extension}; }

protected:
	/// Writes `object` when given (every write fails once it is deleted); reads when null.
	explicit SingleFileIoAlgorithm(const T* object)
		: FileIoAlgorithm(object ? IoMode::Write : IoMode::Read)
		, m_object(object)
	{
		if (object)
			watchDataToWrite(*object, [this](const Data*) { m_object = nullptr; });
	}

private:
	bool readFile(const std::string& path, OwningDataList& output) override
	{
		std::unique_ptr<T> object = Derived::fromFile(path);
		if (!object)
			return false;
		output.add(std::move(object));
		return true;
	}
	bool writeFile(const std::string& path) override { return static_cast<const Derived&>(*this).toFile(*m_object, path); }

	const T* m_object;
};
}
