// The host's entry point: builds the runtime and the host's objects in start-up order, runs the
// main queue until SIGINT or SIGTERM, then tears everything down in reverse.

#include "Velvane/app/HostApplication.hpp"

#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/RunLoopQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <asio/signal_set.hpp>

#include <csignal>
#include <memory>

int main() {
    ombrel::Logger log(std::string(ombrel::Logger::applicationName), "App");
    ombrel::ThreadPool pool;
    auto mainQueue = std::make_shared<ombrel::RunLoopQueue>("main");

    asio::signal_set signals(mainQueue->context(), SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code& error, int signal) {
        if (error) return;
        log.info("Stopping on signal " + std::to_string(signal));
        mainQueue->stop();
    });

    {
        auto host = std::make_unique<velvane::HostApplication>(pool, mainQueue);
        mainQueue->post([&] {
            host->start();
            log.info("Quorin host is up");
        });
        mainQueue->run();
    }
    pool.stop();
    return 0;
}
