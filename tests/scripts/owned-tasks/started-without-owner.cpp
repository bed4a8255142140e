// Fixture for scripts/check-owned-tasks.py: each start below but the last
// two keeps only an address of the task's owner.
void Screen::open() { app()->model().spawn(picker_->load(std::move(items))); }
void Plane::stop() { asio::co_spawn(d.main.asioExecutor(), publishers->stopAll(), asio::detached); }
void Banners::check() { spawn(banners_->checkForUpdate(), *checks_); }
void Window::refresh() { model_->spawn(model_->refreshAccount()); }
void Menu::download() { spawn(updates_.performManualDownload()); }
