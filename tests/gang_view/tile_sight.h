// What "readable" means for the gang view's tiles, shared by its tests.
#pragma once

#include "gang/gang_view.h"
#include "gang/site_tile.h"
#include "ui_gangview.h"
#include "ui_sitetile.h"

#include <QScrollArea>

#include <gtest/gtest.h>

// Every tile lies inside the visible part of the view and is at least of the readable size.
inline void expectAllReadableInSight(GangView& view)
{
    QWidget* viewport = view.form().tileScrollArea->viewport();
    const QRect sight(QPoint(0, 0), viewport->size());
    for (SiteTile* t : view.tiles()) {
        SCOPED_TRACE(t->id().toStdString());
        const QRect r(t->mapTo(viewport, QPoint(0, 0)), t->size());
        EXPECT_TRUE(sight.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        EXPECT_GE(t->width(), SiteTile::minimumTileSize().width());
        EXPECT_GE(t->height(), SiteTile::minimumTileSize().height());
        EXPECT_GE(t->pointSize(), SiteTile::MIN_POINT_SIZE);
        EXPECT_GE(t->form().countLabel->font().pointSize(), SiteTile::MIN_POINT_SIZE);
    }
}

