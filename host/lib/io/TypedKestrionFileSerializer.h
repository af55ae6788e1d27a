#pragma once

#include "host/lib/io/KestrionFileSerializer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion
{
/// A serialiser of one data class `T`: block id, version and name as given, and the type test
/// and casts done here, so that a concrete serialiser only writes and reads a `T`.
template <typename T>
class TypedKestrionFileSerializer : public KestrionFileSerializer
{
public:
	TypedKestrionFileSerializer(std::uint32_t typeId, std::uint32_t version, std::string name)
		: m_typeId(typeId)
		, m_version(version)
		, m_name(std::move(name))
	{
	}

	std::uint32_t typeId() const final { return m_typeId; }
	std::uint32_t version() const final { return m_version; }
	std::string name() const final { return m_name; }
	bool handles(const Data& data) const final { return dynamic_cast<const T*>(&data) != nullptr; }
	bool write(const Data& data, BlockOutput& out) const final { return writeObject(static_cast<const T&>(data), out); }
	std::unique_ptr<Data> read(BlockInput& in, std::string& error) const final { return readObject(in, error); }

protected:
	virtual bool writeObject(const T& object, BlockOutput& out) const = 0;
	/// The object, or null with `error` set.
	virtual std::unique_ptr<T> readObject(BlockInput& in, std::string& error) const = 0;

	/// Reads `count` values and hands them to `object`'s whole-array setter; false when the block
	/// holds fewer or the setter refuses them.
	template <typename Object, typename Value>
	static bool readArrayInto(BlockInput& in, std::uint64_t count, Object& object, bool (Object::*set)(std::vector<Value>))
	{
		std::vector<Value> values;
		return in.getArray(values, count) && (object.*set)(std::move(values));
	}

private:
	std::uint32_t m_typeId;
	std::uint32_t m_version;
	std::string m_name;
};
}
