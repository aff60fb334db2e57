// SPDX-FileCopyrightText: 2026 The КАДАНСО authors
// SPDX-License-Identifier: GPL-3.0-or-later

// The floor the program's footprint is measured against: a minimal Qt Widgets
// window with a button and four labels that opens a silent libpulse stream,
// as the program does while it runs.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <pulse/pulseaudio.h>

#include <vector>

namespace {

void writeSilence(pa_stream *stream, std::size_t bytes, void *)
{
    const std::vector<char> silence(bytes, 0);
    pa_stream_write(stream, silence.data(), silence.size(), nullptr, 0, PA_SEEK_RELATIVE);
}

void openStream(pa_context *context, void *)
{
    if (pa_context_get_state(context) != PA_CONTEXT_READY)
        return;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
    pa_stream *stream = pa_stream_new(context, "silence", &spec, nullptr);
    pa_stream_set_write_callback(stream, writeSilence, nullptr);
    pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(new QPushButton(QStringLiteral("ПУСК")));
    for (int i = 0; i < 4; ++i)
        layout->addWidget(new QLabel(QString::number(i)));
    window.show();

    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    pa_context *context = pa_context_new(pa_threaded_mainloop_get_api(loop), "minimal");
    pa_context_set_state_callback(context, openStream, nullptr);
    pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    pa_threaded_mainloop_start(loop);
    return app.exec();
}
