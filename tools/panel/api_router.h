// SPDX-License-Identifier: MIT
// ApiRouter: what the panel answers to one request. It checks the request (AccessGuard,
// RequestBody), turns an accepted call into a job for the worker and hands it to `dispatch`; it
// never calls the library itself, and it serves only the embedded page: no request opens a file or
// runs anything. Whatever a request holds, it gets an answer: no route's exception leaves Handle.
#pragma once

#include <functional>
#include <optional>

#include "access_guard.h"
#include "http_exchange.h"
#include "worker.h"

namespace panel {

class ApiRouter {
 public:
  // Runs a job on the worker and makes the reply from its result.
  using Dispatcher = std::function<HttpReply(Worker::Job)>;
  // The state for GET /api/state, read without the worker.
  using TextSource = std::function<std::string()>;

  ApiRouter(const AccessGuard& guard, Dispatcher dispatch, TextSource state,
            std::function<void(const AnalogSettings&)> setAnalog);

  // Throws nothing but std::bad_alloc.
  HttpReply Handle(const HttpRequest& request) const;
  // The refusal a request gets from its headers alone (Host, Origin, token, content type), if any:
  // the server sends it before reading the body.
  std::optional<HttpReply> Refusal(const HttpRequest& request) const;

 private:
  std::optional<HttpReply> Screen(const HttpRequest& request) const;
  HttpReply Route(const HttpRequest& request) const;
  HttpReply Post(const std::string& path, const std::string& body) const;

  const AccessGuard& guard_;
  Dispatcher dispatch_;
  TextSource state_;
  std::function<void(const AnalogSettings&)> setAnalog_;
};

HttpReply JsonReply(int status, const nlohmann::json& body);
HttpReply ErrorReply(int status, const std::string& message, const std::string& field = "");

}  // namespace panel
