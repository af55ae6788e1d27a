#pragma once

namespace Kestrion
{
/// The frame the host puts around a controller in its panel.
class ControllerDecorator
{
public:
	virtual ~ControllerDecorator() = default;
};

/// The host's standard frame: a foldable box that may let the user resize the controller.
class DefaultControllerDecorator : public ControllerDecorator
{
public:
	void setResizable(bool resizable) { m_resizable = resizable; }
	bool isResizable() const { return m_resizable; }
	void setExpanded(bool expanded) { m_expanded = expanded; }
	bool isExpanded() const { return m_expanded; }

private:
	bool m_resizable = false;
	bool m_expanded = true;
};
}
