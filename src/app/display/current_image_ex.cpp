/*
 * Keeps up to three shared image states in an array indexed by type, and passes storing, restoring
 * and clearing on to the filled slots.
 */
#include "display/current_image_ex.h"

#include <memory>

CurrentImageEx::CurrentImageEx() = default;

CurrentImageEx::~CurrentImageEx()
{
    clear();
}

HistoricImagePointer CurrentImageEx::get_image(int type) const
{
    if (type < IMAGE_SCREEN_SIZE || type > IMAGE_NAVIGATOR)
        return {};
    return slots_[type];
}

void CurrentImageEx::set_image(int type, HistoricImage* state)
{
    if (type < IMAGE_SCREEN_SIZE || type > IMAGE_NAVIGATOR)
        return;
    // Owned from here on, also when making the shared pointer's count throws.
    std::unique_ptr<HistoricImage> owned(state);
    HistoricImagePointer shared(owned.get());
    // Released only once `shared` holds the state; the other way round, a throw above would leak
    // it.
    owned.release();
    // A replaced state lives on while a pointer from get_image() holds it. A null `state` empties
    // the slot.
    slots_[type] = std::move(shared);
    if (state != nullptr)
        connect(state, &HistoricImage::signalRGBrestored, this, &CurrentImageEx::signalRGBupdate);
}

void CurrentImageEx::store_all()
{
    for (int type : { IMAGE_FULL_SIZE, IMAGE_SCREEN_SIZE, IMAGE_NAVIGATOR })
        if (slots_[type])
            slots_[type]->store();
}

void CurrentImageEx::restore_all()
{
    for (int type : { IMAGE_FULL_SIZE, IMAGE_SCREEN_SIZE, IMAGE_NAVIGATOR })
        if (slots_[type])
            slots_[type]->restore();
}

void CurrentImageEx::clear()
{
    for (int type : { IMAGE_FULL_SIZE, IMAGE_SCREEN_SIZE, IMAGE_NAVIGATOR })
        slots_[type].reset();
}
