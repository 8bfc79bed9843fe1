#pragma once
// A document stand-in for the preset icons: the three image states of a real photograph and an
// interactive transformation over them, with a store state the test sets.

#include "display/historic_image.h"
#include "documents/preset_icon_source.h"
#include "image/internal_image.h"
#include "runtime/task_controller.h"
#include "transform/interactive/interactive_transformation.h"

#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

class PhotoIconSource : public PresetIconSource {
public:
    /// Loads the photograph (UTF-8 path); throws what loading throws.
    explicit PhotoIconSource(const QString& path)
    {
        std::unique_ptr<HistoricImage> full = HistoricImage::from_file(path);
        screen_ = HistoricImagePointer(full->create_screen_image().release());
        navigator_ = HistoricImagePointer(full->create_navigator_image().release());
        full_ = HistoricImagePointer(full.release());
        transformation_ = qel::interactive::_transformation::create(HistoricImage::get_image(full_.data()),
            *HistoricImage::get_image(screen_.data()), qel::interactive::k_monitor_white, qel::dummy_task_controller);
    }
    ~PhotoIconSource() override
    {
        if (onDestroyed)
            onDestroyed(QThread::currentThread());
    }

    HistoricImagePointer navigatorImage() const override { return navigator_; }
    HistoricImagePointer screenImage() const override { return screen_; }
    HistoricImagePointer fullImage() const override { return full_; }
    int storeState() const override { return storeState_.load(); }
    std::unique_ptr<qel::interactive::_transformation> cloneTransformation() const override
    {
        return transformation_ ? transformation_->clone() : nullptr;
    }

    std::atomic<int> storeState_ { 0 };
    std::function<void(QThread*)> onDestroyed;

private:
    HistoricImagePointer full_;
    HistoricImagePointer screen_;
    HistoricImagePointer navigator_;
    std::unique_ptr<qel::interactive::_transformation> transformation_;
};
