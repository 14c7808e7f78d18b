/*
 * Creates the object adapter on the managed ORB, activates one servant and publishes its
 * stringified reference in the IOR file. It then blocks until stop sets the flag under the mutex.
 * Afterwards it deactivates the adapter, disposes of the servant and destroys the adapter. m_done
 * tells the parent monitor that the thread has finished. The destructor joins, so whoever drops
 * the last reference waits for the thread to end.
 */
#include "cworkerthread.h"

#include "ckdbifaceimpl.h"
#include "corbmanagerhost.h"
#include "cworkerlog.h"
#include "cworkersettings.h"
#include "sdebugsettings.h"
#include "sfile.h"
#include "sfilesys.h"

#include "qkwin/process.h"

#include <cstdio>
#include <system_error>

namespace {

void log(const char *line) { getWorkerLog().write(line); }

} // namespace

CWorkerThread::~CWorkerThread() { join(); }

bool CWorkerThread::start() {
    try {
        // Set before the thread exists, so isAlive is already true when run begins. It is reset
        // when no thread can be made.
        m_started = true;
        m_thread = std::thread([this] { run(); });
        return true;
    } catch (const std::system_error &) {
        m_started = false;
        return false;
    }
}

void CWorkerThread::join() {
    // Joining its own thread would throw. This case arises when the worker thread drops the last
    // reference, and it is skipped.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void CWorkerThread::stop() {
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        // The flag is set under the mutex, so serve cannot miss the notification between checking
        // the flag and going to sleep.
        m_stopRequested = true;
    }
    m_wake.notify_all();
}

void CWorkerThread::writeReference(const char *text) {
    SAnsiString reference;
    // A failed copy is reported as out of memory, which run logs as DS_NO_MEMORY.
    if (!reference.copyFrom(text))
        throw std::bad_alloc();
    // A new file of ours, renamed when complete: a reader never sees a part.
    SAnsiString temp = SFileSys::getUniqueFilename(getWorkerSettings().pathTemp, "qk_", ".tmp", true,
                                                   SFile::UserRead | SFile::UserWrite);
    try {
        SFile file(temp);
        file.open(SFile::WriteOnly, SFile::UserRead | SFile::UserWrite, SFile::DenyNone);
        if (!file.isOpen() && SAssertEnabled("kwworker"))
            SAssertFailed("kwworker", __LINE__, "iorFile.isOpened()");
        SFile::writeString(file, reference);
        file.close();
        if (::rename(temp.c_str(), m_iorFileName.c_str()) != 0)
            throw SFileException(2, errno, m_iorFileName, SFile::errnoReason(errno), SFile::errorText(errno));
    } catch (...) {
        ::remove(temp.c_str());
        // On any failure the temporary file is removed, then the exception passes on to run, which
        // logs it.
        throw;
    }
}

void CWorkerThread::serve() {
    m_boa->impl_is_ready(nullptr, 1);
    std::unique_lock<std::mutex> hold(m_mutex);
    // The predicate is checked under the mutex, so a stop that came before the wait returns at
    // once.
    m_wake.wait(hold, [this] { return m_stopRequested; });
    hold.unlock();
    try {
        // Lets requests in flight finish, the terminate reply among them, before the adapter shuts
        // down.
        deactivate_impl(m_boa, nullptr);
    } catch (const CORBA::Exception &) {
        getWorkerLog().writeStatus(DS_ORB);
        log("Worker encounters an error while deactivating the KelmInterface implmentation.");
    }
}

void CWorkerThread::run() {
    log("Worker thread starts.");
    CKdbIfaceImpl *servant = nullptr;
    try {
        // An adapter left from an earlier run is logged as an error and nothing is created again.
        if (m_boa) {
            getWorkerLog().writeStatus(DS_WORKER_ADAPTER);
            m_done = true;
            return;
        }
        CORBA::ORB_ptr orb = getOrbManager().getOrb();
        // A nil ORB or adapter ends the thread with DS_ORB logged and no servant made.
        if (CORBA::is_nil(orb)) {
            getWorkerLog().writeStatus(DS_ORB);
            m_done = true;
            return;
        }
        CORBA::BOA_ptr boa = CORBA_BOA_init(orb, "");
        if (CORBA::is_nil(boa)) {
            getWorkerLog().writeStatus(DS_ORB);
            m_done = true;
            return;
        }
        m_boa = boa;
        servant = new CKdbIfaceImpl(this);
        servant->_obj_is_ready(m_boa);
        CORBA::String_var text;
        {
            // The object reference is released at the end of the block; only its string is kept.
            KelmInterface_var reference = servant->_this();
            text = orb->object_to_string(reference);
        }
        writeReference(text.in());
        serve();
    } catch (const SFileException &e) {
        getWorkerLog().writeStatus(DS_FILE_EXCEPTION);
        getWorkerLog().write(e.getMessage());
    } catch (const SFileSysException &e) {
        getWorkerLog().writeStatus(DS_FILE_EXCEPTION);
        getWorkerLog().write(e.getMessage());
    } catch (const CORBA::Exception &) {
        getWorkerLog().writeStatus(DS_ORB);
    } catch (const std::bad_alloc &) {
        getWorkerLog().writeStatus(DS_NO_MEMORY);
    } catch (...) {
        getWorkerLog().writeStatus(DS_NOT_POSSIBLE);
    }
    // The adapter does not count its servants: the servant goes once serving ended.
    if (servant) {
        try {
            // After a stop, serve has already deactivated the adapter. On an error path the
            // adapter is deactivated here, before the servant is disposed of.
            if (!m_stopRequested)
                deactivate_impl(m_boa, nullptr);
        } catch (const CORBA::Exception &) {
        }
        servant->_dispose();
    }
    if (m_boa) {
        // destroyBoa destroys only the adapter recorded by CORBA_BOA_init. The release then drops
        // the reference this thread was given.
        destroyBoa(m_boa);
        CORBA::release(m_boa);
        m_boa = nullptr;
    }
    log("Worker thread exits.");
    // Set last, so the monitor sees the worker as alive until the cleanup is done.
    m_done = true;
}
