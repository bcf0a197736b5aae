// SPDX-License-Identifier: MIT
// The [mqtt] table of a plant file: the edge node the gateway is on a
// broker, its ids, the broker and how it is reached, and where the node keeps
// its state. A secret never stands in the file itself: the password comes
// from a file of its own or from the environment.
#include "plant/config_table.h"

namespace vidid::cli::plant::config {
namespace {

constexpr KeyRow kMqttKeys[] = {
    {"group_id", "group_id = \"plant1\""},
    {"node_id", "node_id = \"edge1\""},
    {"host", "host = \"broker.example\""},
    {"port", "port = 1883"},
    {"client_id", "client_id = \"vidid-plant1-edge1\""},
    {"keep_alive", "keep_alive = \"30s\""},
    {"version", "version = \"5\""},
    {"state_file", "state_file = \"/var/lib/vidid/edge1.bdseq\""},
    {"primary_host", "primary_host = \"scada1\""},
    {"buffer_file", "buffer_file = \"/var/lib/vidid/edge1.buffer\""},
    {"buffer_limit", "buffer_limit = 100000"},
    {"ca_file", "ca_file = \"/etc/vidid/ca.crt\""},
    {"cert_file", "cert_file = \"/etc/vidid/edge1.crt\""},
    {"key_file", "key_file = \"/etc/vidid/edge1.key\""},
    {"username", "username = \"edge1\""},
    {"password_file", "password_file = \"/etc/vidid/mqtt.password\""},
    {"password_env", "password_env = \"VIDID_MQTT_PASSWORD\""},
};

constexpr Milliseconds kShortestKeepAlive{5000};
constexpr Milliseconds kLongestKeepAlive{65535 * 1000};  // what MQTT's keep-alive field holds
constexpr std::int64_t kMostBuffered = 10'000'000;

// A path the node opens: given, and not empty.
std::string PathOf(Table &table, std::string_view key, std::string fallback) {
    const std::optional<std::string> path = table.Text(key);
    if (!path) return fallback;
    if (path->empty()) table.Error(key, std::string(key) + " is empty: " + table.Example(key));
    return *path;
}

void ReadBroker(Table &table, MqttSettings &mqtt) {
    mqtt.host = table.Text("host").value_or(mqtt.host);
    if (mqtt.host.empty()) table.Error("host", "host is empty: " + table.Example("host"));
    if (const std::optional<std::int64_t> port = table.Whole("port", 1, 65535)) {
        mqtt.port = static_cast<std::uint16_t>(*port);
    }
    mqtt.clientId = table.Text("client_id").value_or("");
    mqtt.keepAlive = table.Time("keep_alive", kShortestKeepAlive, kLongestKeepAlive)
                         .value_or(mqtt.keepAlive);
    if (const std::optional<std::string> version = table.Text("version")) {
        if (*version == "5" || *version == "3.1.1") {
            mqtt.version5 = *version == "5";
        } else {
            table.Error("version", "version = \"" + *version + "\": MQTT \"5\" or \"3.1.1\"");
        }
    }
}

// TLS once there is a CA to check the broker by; a client certificate only
// with its key, and only over TLS.
void ReadSecurity(Table &table, MqttSettings &mqtt) {
    mqtt.caFile = PathOf(table, "ca_file", "");
    mqtt.certFile = PathOf(table, "cert_file", "");
    mqtt.keyFile = PathOf(table, "key_file", "");
    if (mqtt.certFile.empty() != mqtt.keyFile.empty()) {
        table.Error(mqtt.certFile.empty() ? "key_file" : "cert_file",
                    "a client certificate needs both cert_file and key_file");
    }
    if (!mqtt.certFile.empty() && mqtt.caFile.empty()) {
        table.Error("cert_file", "a client certificate goes over TLS: give the broker's CA as well, "
                                 "as " + table.Example("ca_file"));
    }
    mqtt.username = table.Text("username").value_or("");
    mqtt.passwordFile = PathOf(table, "password_file", "");
    mqtt.passwordEnv = table.Text("password_env").value_or("");
    if (table.Has("password_env") && mqtt.passwordEnv.empty()) {
        table.Error("password_env", "password_env is empty: " + table.Example("password_env"));
    }
    if (!mqtt.passwordFile.empty() && !mqtt.passwordEnv.empty()) {
        table.Error("password_env", "password_file and password_env exclude each other: the "
                                    "password comes from one of them");
    }
    if ((!mqtt.passwordFile.empty() || !mqtt.passwordEnv.empty()) && mqtt.username.empty()) {
        table.Error("a password goes with a user name: write " + table.Example("username"));
    }
}

}  // namespace

void ReadMqtt(Builder &builder, const toml::node &node) {
    const toml::table *toml = node.as_table();
    if (toml == nullptr || toml->is_inline()) {
        builder.errors.push_back({PlaceOf(node.source()),
                                  "mqtt is a table of its own: write [mqtt] on a line, its keys "
                                  "below it"});
        return;
    }
    // A password in the plant file would be a secret in the clear, in a file
    // that is copied around and read by many: refused with where it goes.
    std::vector<KeyRow> keys(std::begin(kMqttKeys), std::end(kMqttKeys));
    if (toml->contains("password")) {
        builder.errors.push_back(
            {PlaceOf(toml->get("password")->source()),
             "no password in the plant file: put it in a file only the gateway may read, as "
             "password_file = \"/etc/vidid/mqtt.password\", or in the environment, as "
             "password_env = \"VIDID_MQTT_PASSWORD\""});
        keys.push_back({"password", ""});
    }
    Table table(*toml, "[mqtt]", keys, builder.errors);
    MqttSettings mqtt;
    mqtt.place = table.Where();
    mqtt.groupId = table.Name("group_id", false).value_or("");
    mqtt.nodeId = table.Name("node_id", false).value_or("");
    ReadBroker(table, mqtt);
    mqtt.stateFile = PathOf(table, "state_file", mqtt.nodeId + ".bdseq");
    if (table.Has("primary_host")) {
        mqtt.primaryHost = table.Name("primary_host", false).value_or("");
    }
    mqtt.bufferFile = PathOf(table, "buffer_file", mqtt.nodeId + ".buffer");
    if (const std::optional<std::int64_t> limit = table.Whole("buffer_limit", 1, kMostBuffered)) {
        mqtt.bufferLimit = static_cast<std::uint32_t>(*limit);
    }
    if (mqtt.stateFile == mqtt.bufferFile) {
        table.Error("buffer_file", "the buffer and the state file are two files: give each its own");
    }
    ReadSecurity(table, mqtt);
    builder.plant.mqtt = std::move(mqtt);
}

}  // namespace vidid::cli::plant::config
