// Scope owners for GDI objects and their selection into a device context, so that every pen,
// brush and region a painting routine makes is deselected and deleted on every path.
#pragma once

#include <windows.h>

#include <utility>

namespace widgets {

// Owns one GDI object (pen, brush, region, font or bitmap) and deletes it when it goes; an owner
// of nullptr does nothing. Deselect the object first: a selected object is not deleted.
class GdiObject {
public:
    explicit GdiObject(HGDIOBJ object = nullptr) : object(object) {}
    GdiObject(GdiObject&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    ~GdiObject() {
        if (object)
            DeleteObject(object);
    }

    HGDIOBJ Get() const { return object; }
    // Gives the object up to a new owner (SetWindowRgn takes a region, for instance).
    HGDIOBJ Release() { return std::exchange(object, nullptr); }

private:
    HGDIOBJ object;
};

// Selects an object into a DC and selects the previous one back when it goes. Declare it after
// the GdiObject that owns the object, so the object is deselected before it is deleted.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc(dc), old(SelectObject(dc, object)) {}
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;
    ~Selection() { SelectObject(dc, old); }

private:
    HDC dc;
    HGDIOBJ old;
};

// The screen's DC, on which sizes are measured before a window paints, released when it goes.
class ScreenDc {
public:
    ScreenDc() : dc(GetDC(nullptr)) {}
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    ~ScreenDc() { ReleaseDC(nullptr, dc); }

    HDC Get() const { return dc; }

private:
    HDC dc;
};

} // namespace widgets
