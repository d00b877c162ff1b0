// The two tabs of the main window: each keeps its own cards, results, filters, sort and the
// progress card's finished state, exchanged with the live members of App on a switch.
#include <windows.h>

#include <commctrl.h>

#include <utility>

#include "storage/text_utils.h"
#include "ui/app/app.h"
#include "ui/app/wait_cursor.h"
#include "ui/preview/preview.h"
#include "ui/widgets/info_bar.h"
#include "ui/widgets/messages.h"
#include "ui/widgets/overlay.h"

namespace {

constexpr int kNameTextLimit = 512;

// The filter text lives in the edit control, so it cannot be exchanged with std::swap. The current
// text is read into a buffer before the slot's text replaces it, and only then stored in the slot.
void SwapNameFilterText(App& owner, TabState& slot) {
    wchar_t buffer[kNameTextLimit] = {};
    // The limit includes the terminating null, so at most 511 characters are kept.
    GetWindowTextW(owner.nameFilterEdit, buffer, kNameTextLimit);
    owner.settingTextGuard = true;
    SetWindowTextW(owner.nameFilterEdit, slot.nameFilterText.c_str());
    owner.settingTextGuard = false;
    slot.nameFilterText = buffer;
}

// Has to be asked while the overlay is still visible; once it is hidden the answer is false.
bool FinishedCardShown(const App& owner) {
    if (!owner.overlay || !IsWindowVisible(owner.overlay))
        return false;
    const widgets::OverlayData* card = widgets::OverlayDataOf(owner.overlay);
    return card && card->done;
}

// Looks the card up by path, since its position may differ after the list was filled again.
// Without a match the selection stays as it is.
void SelectCardByPath(App& owner, const std::wstring& path) {
    if (path.empty())
        return;
    for (size_t i = 0; i < owner.cards.size(); ++i)
        if (owner.cards[i].path == path) {
            SendMessageW(owner.cardList, LB_SETCURSEL, i, 0);
            return;
        }
}

// A tab left before gets its saved cards back; on a first visit the drives are read instead.
// Clearing cardsSaved marks the slot's cards as handed over.
void LoadCards(App& owner, TabState& slot) {
    if (slot.cardsSaved) {
        owner.cards = std::move(slot.cards);
        slot.cards.clear();
        slot.cardsSaved = false;
        owner.FillCardList(L"");
        return;
    }
    owner.settingTextGuard = true;
    owner.RefreshDriveCards();
    owner.settingTextGuard = false;
}

// An empty visibleRows is a valid result when there are no rows or a filter matches none, and is
// then shown as it stands. Rows without any visible ones and without a filter mean that the list
// was not built yet, so Refilter builds it.
void RestoreResultList(App& owner) {
    bool filtered = owner.FiltersActive();
    if (!owner.visibleRows.empty() || owner.rows.empty() || filtered) {
        // Emptying the list first drops every state at once; Wine clears a million one by one.
        SendMessageW(owner.resultList, LVM_SETITEMCOUNT, 0, 0);
        ListView_SetItemState(owner.resultList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
        SendMessageW(owner.resultList, LVM_SETITEMCOUNT, owner.visibleRows.size(), 0);
        InvalidateRect(owner.resultList, nullptr, FALSE);
        owner.UpdateSelectionTotals();
        EnableWindow(owner.clearFiltersButton, filtered);
    } else {
        owner.Refilter();
    }
    owner.ShowFilterBar(!owner.rows.empty());
    ShowWindow(owner.resultList, owner.rows.empty() ? SW_HIDE : SW_SHOW);
}

void ShowTabMessage(App& owner) {
    widgets::HideInfoBar(owner.infoBar);
    if (owner.hasResults && !owner.rows.empty()) {
        owner.ShowMessage(widgets::kSeverityInfo, owner.source.name + L" 스캔 결과",
                          L"찾은 항목 " + GroupDigits(owner.rows.size()) + L"개", L"");
        return;
    }
    if (owner.tab == 0) {
        owner.ShowTabHelp();
        return;
    }
    widgets::ShowInfoList(
        {{L"포맷 복구",
          L"이미 포맷한 디스크의 파일을 복구합니다.\n포맷 후 파일 복사 등의 작업을 한 경우에도 포맷 "
          L"복구 탭에서 작업해야 복구 효율이 올라갑니다.\nKelvora로 복구가 되지 않는 파일은 첨단 "
          L"장비를 보유한 전문 복구 업체에 의뢰해 보도록 하십시오."}},
        owner.infoBar);
}

} // namespace

// A plain exchange, so the same call both parks and restores a tab. A per-tab member added to
// TabState has to be swapped here too, unless SwitchTab handles it itself as it does the cards,
// the selected path and the finished card.
void App::SwapTabState(TabState& slot) {
    std::swap(rows, slot.rows);
    std::swap(visibleRows, slot.visibleRows);
    std::swap(scan, slot.scan);
    std::swap(hasResults, slot.hasResults);
    std::swap(source, slot.source);
    std::swap(sourceLabel, slot.sourceLabel);
    std::swap(rowsFed, slot.rowsFed);
    std::swap(chosenExtensions, slot.chosenExtensions);
    std::swap(folderFilter, slot.folderFilter);
    std::swap(namePatterns, slot.namePatterns);
    std::swap(ratingFilter, slot.ratingFilter);
    std::swap(dateMode, slot.dateMode);
    std::swap(dateFrom, slot.dateFrom);
    std::swap(dateTo, slot.dateTo);
    std::swap(extStats, slot.extStats);
    std::swap(foundFolders, slot.foundFolders);
    // Copying the live sort into the slot first makes the swap change nothing, so -2 does not
    // become the live sort column.
    if (slot.sortColumn == -2) {
        slot.sortColumn = sortColumn;
        slot.sortAscending = sortAscending;
    }
    std::swap(sortColumn, slot.sortColumn);
    std::swap(sortAscending, slot.sortAscending);
    SwapNameFilterText(*this, slot);
}

void App::SwitchTab(int newTab) {
    if (newTab == tab || (newTab != 0 && newTab != 1))
        return;
    if (job != None) {
        ShowMessage(widgets::kSeverityWarning, L"작업 중입니다",
                    L"진행 중인 스캔이나 복구를 멈춘 뒤 탭을 바꾸세요.", L"");
        return;
    }
    WaitCursor wait(*this);
    if (cardTreeOpen || placeholderRows != 0) {
        cardTreeOpen = false;
        SyncCardTreeRows();
    }
    SetCardTipRect(RECT{});
    const DriveInfo* selected = SelectedDrive();
    // The path is copied now because cards is moved away below, and the pointer may not outlive
    // that.
    std::wstring selectedPath = selected ? selected->path : std::wstring();
    bool finished = FinishedCardShown(*this);
    ShowWindow(overlay, SW_HIDE);

    // Two exchanges make the switch: the first parks the live state in the slot of the old tab,
    // the second brings in that of the new one. Meanwhile the live members hold only what the old
    // slot contained, so nothing should use them between the two.
    TabState& leaving = tabs[tab];
    SwapTabState(leaving);
    leaving.selectedCardPath = selectedPath;
    leaving.finishedCardShown = finished;
    leaving.cards = std::move(cards);
    cards.clear();
    leaving.cardsSaved = true;

    tab = newTab;
    TabState& entering = tabs[tab];
    SwapTabState(entering);
    std::wstring path = entering.selectedCardPath;

    // These members are not part of TabState and would otherwise still describe the tab just left.
    resultFolders.clear();
    cardTreeRoots.clear();
    shownRow = -1;
    cardToOpen = -1;
    preview::Clear(previewPane, L"");
    // The selection is removed first because SelectCardByPath does nothing for an empty path.
    SendMessageW(cardList, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    LoadCards(*this, entering);
    SelectCardByPath(*this, path);

    UpdateDateButton();
    UpdateRecoverabilityButton();
    UpdateSortArrows();
    if (extStats.empty() && !rows.empty()) {
        // The chosen extensions are set aside and put back around the rebuild, so the tab's filter
        // survives whatever that does to the set. This comes before RestoreResultList, which asks
        // whether filters are active.
        std::set<std::wstring> chosen = chosenExtensions;
        BuildExtensionStats();
        chosenExtensions = std::move(chosen);
    }
    UpdateExtensionButton();
    RestoreResultList(*this);
    if (!scan)
        foundFolders.clear();
    else if (foundFolders.empty())
        CollectFoundFolders();
    BuildExplorerTree();

    ShowTabMessage(*this);
    SendMessageW(hwnd, widgets::MsgRelayout, 0, 0);
    RefreshDestinations();
    InvalidateRect(hwnd, &statusRect, FALSE);
    InvalidateRect(hwnd, &headingRect, FALSE);
    Layout();
    // ShowDeepHint builds its text from the live source and rows, so it can run only after the new
    // tab's state is in place. The flag is used up here and recorded again when the tab is next
    // left.
    if (entering.finishedCardShown) {
        entering.finishedCardShown = false;
        ShowDeepHint();
    }
    InvalidateRect(hwnd, nullptr, FALSE);
    RedrawWindow(cardList, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_FRAME | RDW_ALLCHILDREN);
    UpdateWindow(hwnd);
}
