#pragma once

#include "core/amplitude_spectrum.h"
#include "core/channel_descriptor.h"
#include "core/channel_types.h"
#include "engine/plot_series.h"
#include "engine/task_recording_status.h"
#include "recording/recording_status.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace mirast {

// One channel's part of an engine snapshot.
struct ChannelSnapshot {
    std::string id;
    std::uint64_t sampleCount = 0; // finite or not, since the start
    // Samples were counted but there is nothing to read: the display history
    // was cleared (a task starting) and no finite sample has arrived since, or
    // every sample was non-finite. The readings below are then zeros, not data.
    bool noReadings = false;
    double value = 0.0;            // newest finite sample
    double min = 0.0;              // last 10 seconds
    double max = 0.0;
    double mean = 0.0;
    double rms = 0.0;
    std::uint64_t missingSamples = 0;
    std::uint32_t flags = 0;
    double raw = 0.0;
    double overallMin = 0.0; // since the start or the last clearing
    double overallMax = 0.0;
    double std = 0.0;  // population deviation of the last 10 seconds
    double time = 0.0; // last sample of the newest block
    double sampleInterval = 0.0;
    double bucketSeconds = 0.0; // of the series in points
    std::uint64_t nonFiniteSamples = 0;
    std::string status;
    bool outsideRange = false;
    std::vector<PlotPoint> points;  // first plot window
    std::vector<PlotSeries> series; // further plot windows, in request order
};

// Whether the channel's value and window readings are data.
inline bool hasReadings(const ChannelSnapshot& channel)
{
    return channel.sampleCount > 0 && !channel.noReadings;
}

// The engine's display output.
struct EngineSnapshot {
    double elapsed = -1.0; // −1 before the first acquisition
    bool running = false;
    std::string error;
    // The device whose fault `error` tells (its channels' deviceId); empty
    // when the error is no single device's or its source could not tell.
    std::string errorDevice;
    // What the devices' byte streams showed damaged, once the acquisition
    // stopped; for reports.
    std::string streamDamage;
    std::vector<ChannelSnapshot> channels;
    RecordingStatus recording; // manual recording, or the task writers while it is idle
    TaskRecordingStatus task;
    std::unordered_map<std::string, TaskRecordingStatus> tasks;
    bool captureActive = false;
    bool captureDone = false;
    std::uint64_t captureCount = 0;
    std::uint64_t captureTarget = 0;
    double captureMean = 0.0;
    double captureStd = 0.0;
    std::uint32_t captureFlags = 0;
    std::string captureError;
    AmplitudeSpectrumPtr spectrum; // shared read-only, never copied deeply

    // The part of the channel with this id; null when the snapshot has none.
    const ChannelSnapshot* channel(const std::string& id) const
    {
        for (const ChannelSnapshot& entry : channels)
            if (entry.id == id)
                return &entry;
        return nullptr;
    }

    // Whether `error` concerns the device `deviceId`: a device's fault is
    // not the fault of the devices beside it.
    bool errorConcernsDevice(const std::string& deviceId) const
    {
        return !error.empty() && (errorDevice.empty() || errorDevice == deviceId);
    }
    // The same for a channel; a calculated one belongs to the whole acquisition.
    bool errorConcerns(const ChannelDescriptor& channel) const
    {
        return channel.calculated ? !error.empty() : errorConcernsDevice(channel.deviceId);
    }
};

} // namespace mirast
