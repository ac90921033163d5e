// The merge step shared by interface discovery (system) and device discovery (interface): new
// candidates become modules appended behind the known ones, rediscovered modules keep their
// object and ID, vanished ones are marked dead or dropped, and a publishing pass moves the
// live modules to the front and publishes their count.
#pragma once

#include "ErrorHandling.h"
#include "GenTL.h"
#include "GenTLHandle.h"
#include "Logger.h"

#include <algorithm>
#include <new>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace GenTLCore
{
namespace Discovery
{

struct Words
{
    const char* noun;             // "interface" / "device"
    const char* missing_identity; // the Error line for a candidate without unique string
};

inline void Info(const std::string& text)
{
    if (TLLogEnabled(TLLogInfo))
        TLLogMessage("DevDisc", TLLogInfo) << text << std::endl;
}

// Caller holds the owner's lock. `listCurrent(tags)` asks the transport, `matches(module, tag)`
// is the same-identity test, `create(tag)` builds a module (not post-constructed),
// `rediscovered(module, tag)` runs for a known module that was reported again.
template <typename Module, typename Tag, typename ListHook, typename MatchHook, typename CreateHook,
          typename RediscoverHook>
int32_t Merge(std::vector<SharedPointer<Module>>& list, uint32_t& published, bool publish, const Words& words,
              ListHook listCurrent, MatchHook matches, CreateHook create, RediscoverHook rediscovered)
{
    const std::string noun = words.noun;
    Info("Started new " + noun + " discovery procedure" + (publish ? " including" : " without") +
         " update of the published " + noun + " list");
    Info("Asking the discovery engine for updated " + noun + " list");
    std::vector<SharedPointer<Tag>> candidates;
    const int32_t status = listCurrent(candidates);
    if (status != GenTL::GC_ERR_SUCCESS)
        return status;

    if (publish)
    {
        Info("Checking for dead " + noun + " objects to be destroyed");
        // The published count shrinks with every published entry removed here, so that a pass
        // that fails below still leaves the count and the list in step.
        const auto dead = [](const SharedPointer<Module>& m) { return m->IsDead() && !m->IsOpen(); };
        const auto publishedEnd = list.begin() + std::min<size_t>(published, list.size());
        published = static_cast<uint32_t>(std::count_if(
            list.begin(), publishedEnd, [&](const SharedPointer<Module>& m) { return !dead(m); }));
        list.erase(std::remove_if(list.begin(), list.end(), dead), list.end());
    }

    Info("Inspecting candidates reported by discovery engine");
    std::set<std::string> found;
    for (const SharedPointer<Tag>& candidate : candidates)
    {
        const std::string unique = candidate ? candidate->GetUniqueString() : std::string();
        Info("Considering candidate tagged as " + unique);
        auto known =
            std::find_if(list.begin(), list.end(),
                         [&](const SharedPointer<Module>& m) { return matches(*m, candidate.Get()); });
        if (known != list.end())
        {
            Info("The " + noun + " is already in the list as " + (*known)->GetID() + ", skipping.");
            found.insert((*known)->GetID());
            rediscovered(**known, candidate.Get());
            continue;
        }
        if (unique.empty())
        {
            if (TLLogEnabled(TLLogError))
                TLLogMessage("DevDisc", TLLogError) << words.missing_identity << std::endl;
            continue;
        }
        SharedPointer<Module> created;
        try
        {
            created = create(candidate);
            if (!created)
                return GenTL::GC_ERR_OUT_OF_MEMORY;
            created->PostConstruct();
        }
        catch (const std::bad_alloc&)
        {
            return GenTL::GC_ERR_OUT_OF_MEMORY;
        }
        list.push_back(created);
        found.insert(created->GetID());
        Info("Added the " + noun + " to the list as " + created->GetID());
    }

    Info("Checking for existing " + noun + " objects that were not rediscovered");
    for (auto it = list.begin(); it != list.end();)
    {
        if (found.count((*it)->GetID()))
        {
            (*it)->Reincarnate();
            ++it;
        }
        else if (publish && !(*it)->IsOpen())
        {
            it = list.erase(it);
        }
        else
        {
            (*it)->MarkDead();
            ++it;
        }
    }

    if (publish)
    {
        auto boundary = std::stable_partition(list.begin(), list.end(),
                                              [&](const SharedPointer<Module>& m)
                                              { return found.count(m->GetID()) != 0; });
        published = static_cast<uint32_t>(boundary - list.begin());
    }
    return GenTL::GC_ERR_SUCCESS;
}

// Caller holds the owner's lock. Runs `discover()` (a publishing discovery) and, when it
// succeeds and `changed` is given, reports whether the published part of `list` changed.
template <typename Module, typename DiscoverHook>
int32_t UpdatePublished(const std::vector<SharedPointer<Module>>& list, const uint32_t& published,
                        bool* changed, DiscoverHook discover)
{
    const std::vector<SharedPointer<Module>> before(list.begin(), list.begin() + published);
    const int32_t status = discover();
    if (status != GenTL::GC_ERR_SUCCESS || !changed)
        return status;
    bool same = published == before.size();
    for (uint32_t i = 0; same && i < published; ++i)
        same = list[i].Get() == before[i].Get();
    *changed = !same;
    return status;
}

// The published module with the given ID, or null.
template <typename Module>
Module* FindPublished(const std::vector<SharedPointer<Module>>& list, uint32_t published,
                      const std::string& id)
{
    for (uint32_t i = 0; i < published; ++i)
        if (list[i]->GetID() == id)
            return list[i].Get();
    return nullptr;
}

struct OpenTexts
{
    const char* not_found; // no module with the ID, even after a discovery
    const char* dead;      // the module exists but is marked dead
};

// Caller holds the owner's lock. The module with the given ID, published or not; an unknown or
// dead one runs `discover()` once (a discovery that does not publish) before giving up.
template <typename Module, typename DiscoverHook>
int32_t FindToOpen(const std::vector<SharedPointer<Module>>& list, const std::string& id,
                   const OpenTexts& texts, DiscoverHook discover, SharedPointer<Module>& found)
{
    auto find = [&]() -> SharedPointer<Module>
    {
        for (const SharedPointer<Module>& candidate : list)
            if (candidate->GetID() == id)
                return candidate;
        return SharedPointer<Module>();
    };
    found = find();
    if (found && !found->IsDead())
        return GenTL::GC_ERR_SUCCESS;
    discover();
    found = find();
    if (!found)
        return RecordError(GenTL::GC_ERR_INVALID_ID, texts.not_found);
    if (found->IsDead())
        return RecordError(GenTL::GC_ERR_ACCESS_DENIED, texts.dead);
    return GenTL::GC_ERR_SUCCESS;
}

} // namespace Discovery
} // namespace GenTLCore
