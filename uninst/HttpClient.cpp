/*
 * Implements a one-request libcurl client and a manager that runs each POST on a thread of its
 * own. PostAsync creates an HttpTask and starts HttpTaskThread suspended. It records the thread
 * handle under the request id in m_mapTasks while holding g_mutexHttpTasks, then resumes the
 * thread. The thread performs the request with fixed time-outs and posts an HttpTaskResult to the
 * notify window. It then removes its own map entry and keeps the handle, so the handle is closed
 * after the lock is released. GetInstance creates the single manager with double-checked locking
 * on an atomic pointer.
 */
#include "HttpClient.h"

#include <process.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

constexpr char kUserAgent[] =
    "Mozilla/5.0 (Windows; U; Windows NT 5.1; zh-CN; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3";
constexpr char kFormContentTypeName[] = "Content-Type";
constexpr char kFormContentTypeValue[] = "application/x-www-form-urlencoded";

// Time-outs of every report request: connect, then the whole transfer.
constexpr int kTaskConnectTimeoutSec = 5;
// HttpTaskThread copies these into every ClusterCurl it creates. Without them, ClusterCurl's
// default of 0 would leave the whole transfer without a time limit.
constexpr int kTaskTimeoutSec = 15;

}  // namespace

MyLock::CMutex g_mutexHttpInstance;
MyLock::CMutex g_mutexHttpTasks;

std::atomic<HttpTaskManager*> HttpTaskManager::s_pInstance{nullptr};

void CurlTrace(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // _vsnprintf returns a negative value, or the full count, when the text does not fit, and then
    // leaves the buffer unterminated. The last byte is therefore forced to 0.
    if (n < 0 || n >= static_cast<int>(sizeof(text))) text[sizeof(text) - 1] = '\0';

    char line[1024 + 3];
    _snprintf(line, sizeof(line), "[%s]", text);
    line[sizeof(line) - 1] = '\0';
    OutputDebugStringA(line);
}

ClusterCurl::ClusterCurl() {
    m_pCurl = curl_easy_init();
    // A failed init is only traced here. Get and Post check m_pCurl and return status -1.
    if (!m_pCurl) CurlTrace("curl_easy_init() failed: %d\n", static_cast<int>(GetLastError()));
}

ClusterCurl::~ClusterCurl() {
    if (headers) curl_slist_free_all(headers);
    if (m_pCurl) curl_easy_cleanup(m_pCurl);
}

size_t ClusterCurl::httpDataWriter(char* data, size_t size, size_t count, void* response) {
    auto* out = static_cast<std::string*>(response);
    if (!out) {
        CurlTrace("ClusterCurl httpDataWriter data error(%d) \n", static_cast<int>(GetLastError()));
        return 0;
    }
    // The chunk is not null-terminated, so exactly size * count bytes are appended. Returning that
    // same number tells libcurl the whole chunk was taken.
    out->append(data, size * count);
    return size * count;
}

bool ClusterCurl::AddHeader(const std::string& name, const std::string& value) {
    if (name.empty() || !m_pCurl) return false;
    std::string line = name + ": " + value;
    // The returned pointer is the list head, which changes on the first append. On failure null is
    // returned and the old list stays in headers, where the destructor frees it.
    curl_slist* list = curl_slist_append(headers, line.c_str());
    if (!list) return false;
    headers = list;
    return curl_easy_setopt(m_pCurl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
}

void ClusterCurl::SetCommonOptions() {
    curl_easy_setopt(m_pCurl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(m_pCurl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(m_pCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSec));
    curl_easy_setopt(m_pCurl, CURLOPT_TIMEOUT, static_cast<long>(timeoutSec));
}

HttpResult ClusterCurl::Perform(std::string* response) {
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEFUNCTION, &ClusterCurl::httpDataWriter);
    curl_easy_setopt(m_pCurl, CURLOPT_WRITEDATA, response);
    CURLcode code = curl_easy_perform(m_pCurl);

    HttpResult result;
    result.message = curl_easy_strerror(code);
    long http = 0;
    curl_easy_getinfo(m_pCurl, CURLINFO_RESPONSE_CODE, &http);
    // For example: code OK with HTTP 404 gives 404. A time-out (28) after HTTP 200 gives 28. A
    // connection failure (7) with no response code (0) gives 7. Code OK with response code 0 gives
    // 0.
    if (code != CURLE_OK || http != 200) {
        // A transfer that broke off after a 200 answer (time-out, write
        // error) must not read as a success: then the libcurl code is kept.
        if (http != 0 && !(code != CURLE_OK && http == 200))
            result.status = static_cast<int>(http);
        else
            result.status = static_cast<int>(code);
        CurlTrace("curl send msg error: pRes=%s, lResCode=%ld \n", result.message.c_str(),
                  static_cast<long>(result.status));
    } else {
        result.status = 200;
    }
    return result;
}

HttpResult ClusterCurl::Post(const std::string& url, const std::string& body, std::string* response) {
    if (!m_pCurl) {
        CurlTrace("curl_easy_init() failed: m_pCurl == NULL\n");
        return HttpResult{-1, "m_pCurl == NULL"};
    }
    curl_easy_setopt(m_pCurl, CURLOPT_POST, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
    AddHeader(kFormContentTypeName, kFormContentTypeValue);
    SetCommonOptions();
    if (!body.empty()) {
        // POSTFIELDS only points at body, which stays alive because Perform runs before this
        // function returns. POSTFIELDSIZE sends exactly body.size() bytes, zero bytes included,
        // instead of reading up to the first 0.
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    } else {
        // Without POSTFIELDS libcurl would read the body from stdin.
        curl_easy_setopt(m_pCurl, CURLOPT_POSTFIELDS, "");
    }
    return Perform(response);
}

HttpResult ClusterCurl::Get(const std::string& url, std::string* response) {
    if (!m_pCurl) {
        CurlTrace("curl_easy_init() failed: m_pCurl == NULL\n");
        return HttpResult{-1, "m_pCurl == NULL"};
    }
    curl_easy_setopt(m_pCurl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(m_pCurl, CURLOPT_URL, url.c_str());
    SetCommonOptions();
    return Perform(response);
}

HttpTaskManager* HttpTaskManager::GetInstance() {
    HttpTaskManager* instance = s_pInstance.load(std::memory_order_acquire);
    if (!instance) {
        MyLock::MutexGuard guard(&g_mutexHttpInstance);
        // The acquire load above pairs with the release store below, so a thread that sees the
        // pointer also sees the constructed manager. A relaxed reload is enough here because the
        // mutex orders it.
        instance = s_pInstance.load(std::memory_order_relaxed);
        if (!instance) {
            // Lives until the process ends: request threads may still use it.
            instance = new HttpTaskManager();
            s_pInstance.store(instance, std::memory_order_release);
        }
    }
    return instance;
}

int HttpTaskManager::PostAsync(const std::string& url, const std::string& body, HWND notifyWindow, int userTag) {
    // The counter is neither atomic nor locked, which is why PostAsync has a single calling
    // thread. A failed thread creation still uses up its id: if the second call fails and returns
    // -1, the next call returns 3.
    ++m_nRequestId;
    auto* task = new HttpTask;
    task->url = url;
    task->body = body;
    task->id = m_nRequestId;
    task->isGet = false;
    task->userTag = userTag;
    task->notifyWindow = notifyWindow;

    HANDLE thread = reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, &HttpTaskManager::HttpTaskThread, task, CREATE_SUSPENDED, nullptr));
    if (!thread) {
        delete task;
        return -1;
    }
    {
        // Entered while the thread is still suspended, so it always finds it.
        MyLock::MutexGuard guard(&g_mutexHttpTasks);
        m_mapTasks[task->id].Reset(thread);
    }
    // The id is copied before ResumeThread because from then on the thread owns the task and frees
    // it.
    const int id = m_nRequestId;
    ResumeThread(thread);
    return id;
}

size_t HttpTaskManager::RunningCount() {
    MyLock::MutexGuard guard(&g_mutexHttpTasks);
    return m_mapTasks.size();
}

unsigned __stdcall HttpTaskManager::HttpTaskThread(void* param) {
    // The task is freed on every path out of the thread.
    std::unique_ptr<HttpTask> task(static_cast<HttpTask*>(param));
    {
        // The inner scope releases the easy handle and its header list before the thread takes the
        // task mutex.
        ClusterCurl curl;
        curl.connectTimeoutSec = kTaskConnectTimeoutSec;
        curl.timeoutSec = kTaskTimeoutSec;
        std::string response;
        if (task->isGet)
            curl.Get(task->url, &response);
        else
            curl.Post(task->url, task->body, &response);

        auto* result = new HttpTaskResult;
        result->body = response;
        result->id = task->id;
        result->userTag = task->userTag;
        // A null window would post to this thread's own queue, which dies
        // with it; a failed post leaves the record with nobody to free it.
        if (!task->notifyWindow ||
            !PostMessageW(task->notifyWindow, WM_HTTP_RESULT, reinterpret_cast<WPARAM>(result), 0))
            delete result;
    }

    // The thread's own handle is closed outside the lock.
    AutoCloseHandle thread;
    HttpTaskManager* manager = GetInstance();
    {
        MyLock::MutexGuard guard(&g_mutexHttpTasks);
        auto it = manager->m_mapTasks.find(task->id);
        // PostAsync inserts the entry before the thread is resumed, so the lookup finds it.
        // Erasing it is what makes RunningCount drop, and only after the result has been posted.
        if (it != manager->m_mapTasks.end()) {
            thread = std::move(it->second);
            manager->m_mapTasks.erase(it);
        }
    }
    return 0;
}
