// SPDX-FileCopyrightText: Orvane_RS-232C developers
// SPDX-License-Identifier: MIT

// A program built from the engine and the port layer only: that it links and runs shows that
// neither reaches for Qt. It runs one cycle of a pattern with no line open and checks that the
// run ends as a stalled one, judged by the recorder.

#include "engine/pattern.h"
#include "engine/runner.h"
#include "engine/trace.h"

#include <cstdio>
#include <poll.h>

int main()
{
    engine::Runner runner;
    engine::RunRecorder recorder(nullptr, false);
    engine::Plan plan;
    plan.mode = engine::Mode::SingleTransmitReceive;
    plan.values = engine::ByteSource(engine::Pattern::Prbs7, 127);
    plan.observer = &recorder;
    const std::uint64_t id = runner.start(nullptr, std::move(plan));
    pollfd news{runner.notifyFd(), POLLIN, 0};
    for (int waits = 0; waits < 50; ++waits) {
        if (::poll(&news, 1, 100) > 0) {
            for (const engine::Outcome &o : runner.take().ended) {
                if (o.run == id && o.ending == engine::Ending::Stalled && o.noLine
                    && recorder.judge().sent() == 0)
                    return 0;
                std::fprintf(stderr, "engine_alone: the run ended otherwise than stalled\n");
                return 1;
            }
        }
    }
    std::fprintf(stderr, "engine_alone: the run did not end\n");
    return 1;
}
