/*
 * Runs a local HTTPS server for tests. The constructor makes a throwaway CA, a second unrelated
 * CA, and a localhost certificate signed by the first, all in a temporary folder, then starts a
 * Python script on that folder and waits for it to write its port. The test and the script share
 * only files in that folder: routes.json sets the answers, the .bin files under requests hold what
 * arrived, and the lines of connections.log count connections. m_ok becomes true only when every
 * step succeeded; the destructor stops the process and removes the folder.
 */
#include "support/https_server.h"

#include "base/text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

bool openssl(const std::vector<std::string>& arguments, const fs::path& folder)
{
    std::vector<std::string> argv = { "openssl" };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    for (std::string& argument : argv) {
        // Arguments that start with @ name files inside the folder, so @ca.pem becomes that file's
        // full path.
        if (argument.starts_with("@"))
            argument = (folder / argument.substr(1)).string();
    }
    // Counts as success only on exit status 0 within 30 seconds.
    return run_and_capture(argv, {}, std::chrono::seconds(30)).status == 0;
}

bool make_ca(const fs::path& folder, const std::string& name)
{
    // Makes a self-signed P-256 CA that is valid for two days, with no passphrase on its key.
    return openssl({ "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                       "@" + name + ".key", "-out", "@" + name + ".pem", "-days", "2", "-subj", "/CN=Test CA (throwaway)",
                       "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign" },
        folder);
}

}

LocalHttpsServer::LocalHttpsServer()
{
    m_dir = make_temp_dir("quillmark-https");
    write_file(
        m_dir / "ext.cnf", "subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    // The steps stop at the first failure, and m_ok then stays false.
    bool made = make_ca(m_dir, "ca") && make_ca(m_dir, "other-ca")
        && openssl({ "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "@server.key",
                       "-out", "@server.csr", "-subj", "/CN=localhost" },
            m_dir)
        && openssl({ "x509", "-req", "-in", "@server.csr", "-CA", "@ca.pem", "-CAkey", "@ca.key", "-CAcreateserial", "-out",
                       "@server.pem", "-days", "2", "-extfile", "@ext.cnf" },
            m_dir);
    if (!made)
        return;
    // An empty route table is in place before the script starts.
    set_routes({});
    fs::path script = fs::path(QUILLMARK_TEST_DATA).parent_path() / "support" / "https_server.py";
    m_process = Subprocess::start({ "/usr/bin/python3", script.string(), m_dir.string() }, {}, m_dir / "server.log");
    if (!m_process)
        return;
    // The server counts as listening once the port file exists, waiting up to 20 seconds.
    bool listening = poll_until(std::chrono::seconds(20), [&] { return fs::exists(m_dir / "port"); });
    if (!listening)
        return;
    // m_ok stays false unless a positive port is read.
    m_port = std::stoi(read_file(m_dir / "port"));
    m_ok = m_port > 0;
}

LocalHttpsServer::~LocalHttpsServer()
{
    if (m_process)
        m_process->terminate();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

std::string LocalHttpsServer::base() const
{
    return format_text("https://127.0.0.1:{}", m_port);
}

void LocalHttpsServer::set_routes(const std::map<std::string, Route>& routes)
{
    nlohmann::json table = nlohmann::json::object();
    int number = 0;
    for (const auto& [path, route] : routes) {
        // Each body goes to its own numbered file, and numbers follow the map's sorted order of
        // paths.
        fs::path body = m_dir / format_text("body-{}.bin", ++number);
        write_file(body, route.body);
        table[path] = { { "status", route.status }, { "mode", route.mode }, { "headers", route.headers },
            { "body_file", body.string() } };
    }
    // Written to a .part file and then renamed into place, so the script never reads a
    // half-written table.
    write_file(m_dir / "routes.json.part", table.dump());
    fs::rename(m_dir / "routes.json.part", m_dir / "routes.json");
}

std::vector<std::string> LocalHttpsServer::requests() const
{
    std::vector<fs::path> files;
    std::error_code error;
    // A missing requests folder sets error instead of throwing, which gives an empty list.
    for (const auto& entry : fs::directory_iterator(m_dir / "requests", error)) {
        if (entry.path().extension() == ".bin")
            files.push_back(entry.path());
    }
    // Sorting by file name fixes the order in which requests are returned.
    std::sort(files.begin(), files.end());
    std::vector<std::string> requests;
    for (const fs::path& file : files)
        requests.push_back(read_file(file));
    return requests;
}

int LocalHttpsServer::connections() const
{
    // A missing log counts as zero connections.
    std::string log = fs::exists(m_dir / "connections.log") ? read_file(m_dir / "connections.log") : "";
    return static_cast<int>(std::count(log.begin(), log.end(), '\n'));
}
