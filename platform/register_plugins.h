#pragma once

class PluginRegistry;

// Registers the native half of every platform service with the registry, in
// the order the host has always used.
void RegisterGeneratedPlugins(PluginRegistry& registry);
