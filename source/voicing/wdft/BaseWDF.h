#pragma once

namespace wdft
{
/** Port state of a wave-digital element: port resistance, conductance, and the incident (a)
    and reflected (b) waves. The port voltage is (a + b) / 2 (Fettweis, "Wave digital filters:
    theory and practice", Proc. IEEE 74(2), 1986). */
template <typename T>
struct PortState
{
    T R = (T) 1;
    T G = (T) 1;
    T a = (T) 0;
    T b = (T) 0;
};

/** Common base of every element: the link to the parent adaptor and impedance propagation.
    A change of a leaf's impedance (a new sample rate for a capacitor) walks up the tree so
    that every adaptor above, and finally the root, adapts to it. */
class BaseWDF
{
public:
    virtual ~BaseWDF() = default;

    /** Recomputes this element's port resistance (and whatever derives from it). */
    virtual void calcImpedance() = 0;

    /** Recomputes this element, then asks the parent to adapt, unless propagation is suppressed. */
    virtual void propagateImpedanceChange()
    {
        if (dontPropagateImpedance)
            return;

        calcImpedance();

        if (parent != nullptr)
            parent->propagateImpedanceChange();
    }

    void connectToParent (BaseWDF* newParent) noexcept { parent = newParent; }

    /** While true, impedance changes stop at this element (used while several values change at once). */
    bool dontPropagateImpedance = false;

protected:
    BaseWDF* parent = nullptr;
};

/** Base of a tree's root (the one non-adaptable element, here the diode pair): a change below
    only makes the root recompute its own values. */
class RootWDF : public BaseWDF
{
public:
    void propagateImpedanceChange() override { calcImpedance(); }
};
} // namespace wdft
